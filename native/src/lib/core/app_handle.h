// What native commands and handlers may do with the running application,
// without depending on GTK: the shell implements these, tests fake them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/expected.h"
#include "lib/core/managed_state.h"

namespace vantory {

struct Position {
  int x = 0, y = 0;
};

struct LogicalPosition {
  double x = 0, y = 0;
};

// A window event as the handlers see it.
struct WindowEvent {
  enum class Kind { CloseRequested, FocusChanged, Other } kind = Kind::Other;
  bool focused = false;        // FocusChanged: gained (true) or lost
  bool prevent_close = false;  // CloseRequested: set to keep the window
};

// An event of the notification-area icon.
struct TrayRect {
  bool physical = true;  // physical pixels (integers) or logical ones
  double x = 0, y = 0, width = 0, height = 0;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  enum class Button { Left, Right, Middle } button = Button::Left;
  enum class State { Down, Up } state = State::Up;
  TrayRect rect;
};

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
};

struct Rgba32Icon;

struct TrayIconSpec {
  std::string id;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;  // opens on right-button release
  std::function<void(const TrayIconEvent&)> on_event;
};

struct MonitorInfo {
  Position position;  // physical pixels
  int width = 0, height = 0;
  double scale_factor = 1.0;
};

// Operations on one window; each answers the error text when it fails.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual Expected<void> show() = 0;
  virtual Expected<void> hide() = 0;
  virtual Expected<void> set_focus() = 0;
  virtual Expected<void> unminimize() = 0;
  virtual Expected<void> close() = 0;
  virtual bool is_visible() = 0;
  virtual Expected<void> set_position(LogicalPosition logical) = 0;
  virtual double scale_factor() = 0;
  virtual std::optional<MonitorInfo> current_monitor() = 0;
};

// An event name: letters, digits, "-", "/", ":" and "_"; an invalid name sends nothing.
inline bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Events to the pages. `payload` null means no payload.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  virtual void emit_to(const std::string& window, const std::string& event,
                       const nlohmann::ordered_json& payload) = 0;
};

// The application as the commands see it. Call only on the main thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or nullptr when it does not exist.
  virtual WindowOps* window(const std::string& label) = 0;
  virtual EventSink& events() = 0;
  // Asks the event loop to end; the exit step runs, then the process ends with `code`.
  virtual void request_exit(int code) = 0;
  virtual void request_restart() = 0;
  // The launch arguments, the program path first.
  virtual const std::vector<std::string>& launch_args() const = 0;

  // Attaches a handler to a window's events; false when the window does not exist.
  virtual bool on_window_event(const std::string& label,
                               std::function<void(WindowEvent&)> handler) = 0;
  // Builds the notification-area icon; an error text when it cannot be built.
  // No notification area on the desktop is not an error.
  virtual Expected<void> create_tray_icon(TrayIconSpec spec) = 0;

  // Process-wide state by type: one record per type, registered at most once.
  template <typename T>
  bool manage(std::shared_ptr<T> value,
              std::function<void(const std::shared_ptr<T>&)> on_release = {}) {
    return managed_.manage(std::move(value), std::move(on_release));
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    return managed_.state<T>();
  }

 protected:
  // Runs the release steps of the managed records (the exit step's clean-up).
  void release_managed_state() { managed_.release(); }

 private:
  ManagedState managed_;
};

}  // namespace vantory
