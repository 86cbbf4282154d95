#include "shell/permissions.h"

#include <set>

namespace vantory::shell {

namespace {

// The operations of the services built so far, granted to our pages in
// `main` and `tray`.
const std::set<std::string>& granted() {
  static const std::set<std::string> keys = {
      "plugin:app|version",          "plugin:app|name",
      "plugin:event|emit",           "plugin:event|emit_to",
      "plugin:event|listen",         "plugin:event|unlisten",
      "plugin:process|exit",         "plugin:process|restart",
      "plugin:autostart|enable",     "plugin:autostart|disable",
      "plugin:autostart|is_enabled",
  };
  return keys;
}

}  // namespace

bool is_granted(const std::string& name, const std::string& window, bool local) {
  if (!local || (window != "main" && window != "tray")) return false;
  return granted().count(name) > 0;
}

std::string refusal_text(const std::string& name) {
  return name + " not allowed";
}

}  // namespace vantory::shell
