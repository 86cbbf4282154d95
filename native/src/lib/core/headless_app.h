// An application with no windows, for the command-line driver and tests:
// events are recorded, an exit request is remembered.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "lib/core/app_handle.h"

namespace vantory {

// Implements the application interface without any display and keeps what it is asked to do in
// public fields. It is its own event sink, so whatever is sent through events() ends up in
// `emitted`, in call order. The mutex guards that list alone; a reader should hold it while other
// threads may still emit.
class HeadlessApp final : public AppHandle, public EventSink {
 public:
  WindowOps* window(const std::string&) override { return nullptr; }
  EventSink& events() override { return *this; }
  // Only records the code and returns; a later call overwrites an earlier one.
  void request_exit(int code) override { exit_code = code; }
  void request_restart() override { restart_requested = true; }
  const std::vector<std::string>& launch_args() const override { return args; }
  // The handler is discarded and so never runs.
  bool on_window_event(const std::string&, std::function<void(WindowEvent&)>) override {
    return false;
  }
  Expected<void> create_tray_icon(TrayIconSpec) override { return {}; }

  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    emitted.emplace_back(event, payload);
  }
  void emit_to(const std::string& target, const std::string& event,
               const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    // The target becomes a prefix: event "sync" sent to "main" is stored as "main:sync", whereas
    // emit stores plain "sync".
    emitted.emplace_back(target + ":" + event, payload);
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> emitted;
  std::vector<std::string> args;
  std::optional<int> exit_code;
  bool restart_requested = false;
};

}  // namespace vantory
