/*
 * Turns the capability JSON into a table of grants and answers calls from it. parse_capabilities
 * files the grants under the text that service_key builds, and lookup searches by that same text,
 * so a caller's name must have exactly that form. Lookup then keeps the grants whose origin and
 * labels fit the caller. Malformed or incomplete JSON comes back as Err text rather than as an
 * exception.
 */
#include "lib/core/permissions.h"

#include <fnmatch.h>

#include <nlohmann/json.hpp>

namespace vantory {

namespace embedded {
extern const std::string_view default_capabilities_json;
}

const std::string_view kDefaultCapabilities = embedded::default_capabilities_json;

std::string service_key(std::string_view service, std::string_view operation) {
  return "plugin:" + std::string(service) + "|" + std::string(operation);
}

// With flags 0, "*" also matches "/" and a leading dot.
bool glob_match(const std::string& pattern, const std::string& text) {
  return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

std::string refusal_text(const std::string& name) {
  return name +
         " not allowed. Only the application's own pages in the windows main and tray "
         "may call it";
}

std::optional<std::vector<CommandGrant>> CommandPermissionTable::lookup(const std::string& name,
                                                                        const std::string& window,
                                                                        const std::string& webview,
                                                                        PageOrigin origin) const {
  auto it = allowed.find(name);
  if (it == allowed.end()) return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const auto& g : it->second) {
    if (g.context != origin) continue;
    bool matches = false;
    // One fitting label is enough, of the window or of the web view. parse_capabilities leaves
    // webviews empty, so for its grants the window label alone decides.
    for (const auto& p : g.windows) matches |= glob_match(p, window);
    for (const auto& p : g.webviews) matches |= glob_match(p, webview);
    if (matches) kept.push_back(g);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

Expected<CommandPermissionTable> parse_capabilities(std::string_view json_text) {
  // Exceptions are off for this call: malformed text gives a discarded value, which the object
  // check refuses.
  auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (!j.is_object()) return Err{"capability file is not a JSON object"};
  try {
    CommandGrant grant;
    // Any text but "local" counts as Remote.
    grant.context =
        j.at("context").get<std::string>() == "local" ? PageOrigin::Local : PageOrigin::Remote;
    grant.windows = j.at("windows").get<std::vector<std::string>>();
    CommandPermissionTable table;
    for (const auto& [service, ops] : j.at("services").items()) {
      // Assigned, not appended: an operation listed twice here still has one grant.
      for (const auto& op : ops)
        table.allowed[service_key(service, op.get<std::string>())] = {grant};
    }
    const nlohmann::json none = nlohmann::json::array();
    const auto& granted_twice = j.contains("granted_twice") ? j["granted_twice"] : none;
    for (const auto& twice : granted_twice) {
      std::string s = twice.get<std::string>();
      // "a:b" becomes the key "plugin:a|b", which must already be in the table.
      auto colon = s.find(':');
      std::string key = service_key(s.substr(0, colon), s.substr(colon + 1));
      auto it = table.allowed.find(key);
      if (it == table.allowed.end()) return Err{"granted twice but never granted: " + s};
      it->second.push_back(grant);
    }
    const nlohmann::json no_scopes = nlohmann::json::object();
    const auto& scopes = j.contains("scopes") ? j["scopes"] : no_scopes;
    for (const auto& [service, scope] : scopes.items()) {
      table.global_scopes[service] = {scope.at("allow").get<std::vector<std::string>>(),
                                      scope.at("deny").get<std::vector<std::string>>()};
    }
    return table;
  } catch (const nlohmann::json::exception& e) {
    return Err{std::string("capability file: ") + e.what()};
  }
}

}  // namespace vantory
