// A recording application for handler and command tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/app_handle.h"

namespace vantory::fakes {

// A window that writes `label.operation` to a log shared with its app. The entry is made before
// the outcome is chosen, so an operation told to fail is recorded too. The log is held by
// reference and must outlive any use of the window.
class FakeWindow : public WindowOps {
 public:
  FakeWindow(std::string label, std::vector<std::string>& log)
      : label_(std::move(label)), log_(log) {}

  Expected<void> show() override {
    // An early return on failure leaves `visible` as it was; the flag changes only after a
    // successful record.
    if (auto r = record("show"); !r) return r;
    visible = true;
    return {};
  }
  Expected<void> hide() override {
    if (auto r = record("hide"); !r) return r;
    visible = false;
    return {};
  }
  Expected<void> set_focus() override { return record("focus"); }
  Expected<void> unminimize() override { return record("unminimize"); }
  Expected<void> close() override { return record("close"); }
  bool is_visible() override { return visible; }
  Expected<void> set_position(LogicalPosition p) override {
    // Stored before the outcome is known, so a failing `move` still leaves the new position
    // behind, unlike show and hide.
    position = p;
    return record("move");
  }
  double scale_factor() override { return scale; }
  std::optional<MonitorInfo> current_monitor() override { return monitor; }

  bool visible = false;
  double scale = 1.0;
  std::optional<MonitorInfo> monitor;
  LogicalPosition position;
  // Keys are the names given to record, such as `focus` for set_focus and `move` for set_position.
  // An entry stays in force until the test removes it.
  std::map<std::string, std::string> failures;  // operation → error text

 private:
  Expected<void> record(const std::string& op) {
    log_.push_back(label_ + "." + op);
    auto it = failures.find(op);
    if (it != failures.end()) return Err{it->second};
    return {};
  }
  std::string label_;
  std::vector<std::string>& log_;
};

// An app handle that is also its own event sink, so events and requests land in public vectors a
// test can read directly. Both windows write to the one `log`, which keeps the order of operations
// across them.
class FakeApp : public AppHandle, public EventSink {
 public:
  FakeApp() {
    windows["main"] = std::make_unique<FakeWindow>("main", log);
    windows["tray"] = std::make_unique<FakeWindow>("tray", log);
  }
  FakeWindow& main() { return *windows.at("main"); }
  FakeWindow& tray() { return *windows.at("tray"); }

  WindowOps* window(const std::string& label) override {
    // An unknown label gives null. The map keeps ownership of a window that is found.
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  EventSink& events() override { return *this; }
  void request_exit(int code) override { exits.push_back(code); }
  void request_restart() override { restarts++; }
  const std::vector<std::string>& launch_args() const override { return args; }
  bool on_window_event(const std::string& label,
                       std::function<void(WindowEvent&)> handler) override {
    // Registration fails for a label without a window. A second registration for the same label
    // replaces the first, and nothing in this class calls the handler: a test takes it from
    // `handlers` and runs it.
    if (!windows.count(label)) return false;
    handlers[label] = std::move(handler);
    return true;
  }
  Expected<void> create_tray_icon(TrayIconSpec spec) override {
    // Recorded before the error check, so a refused icon still shows up in `tray_icons`.
    tray_icons.push_back(std::move(spec));
    if (tray_icon_error) return Err{*tray_icon_error};
    return {};
  }
  void emit(const std::string& e, const nlohmann::ordered_json& p) override {
    // A null payload leaves the bare event name; otherwise the JSON follows after a space.
    // ordered_json keeps keys in insertion order, which makes the text predictable.
    events_sent.push_back(e + (p.is_null() ? "" : " " + p.dump()));
  }
  void emit_to(const std::string& target, const std::string& e,
               const nlohmann::ordered_json& p) override {
    events_sent.push_back(target + ":" + e + (p.is_null() ? "" : " " + p.dump()));
  }
  // The recorded window operations, joined with commas.
  std::string ops() const {
    std::string out;
    // The comma goes in front of each entry but the first, giving for example
    // `main.show,main.focus`.
    for (const auto& op : log) out += (out.empty() ? "" : ",") + op;
    return out;
  }

  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::map<std::string, std::function<void(WindowEvent&)>> handlers;
  // Declared after `windows`, so it is destroyed before them; a FakeWindow destructor must not
  // record anything.
  std::vector<std::string> log;
  std::vector<std::string> events_sent;
  std::vector<int> exits;
  int restarts = 0;
  std::vector<std::string> args;
  std::vector<TrayIconSpec> tray_icons;
  std::optional<std::string> tray_icon_error;
};

}  // namespace vantory::fakes
