// Which shell-service operations the pages may call: the grants of
// capabilities/default.json, resolved once at start-up.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/expected.h"

namespace vantory {

enum class PageOrigin { Local, Remote };

struct CommandGrant {
  PageOrigin context = PageOrigin::Local;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels
  std::optional<uint64_t> scope;
};

struct PermissionScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct CommandPermissionTable {
  // The table denies nothing explicitly: a name is refused by having no grant.
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<uint64_t, PermissionScope> scopes;
  std::map<std::string, PermissionScope> global_scopes;  // by service name
  bool app_manifest = false;

  // The grants for a call, or none when it is not allowed.
  std::optional<std::vector<CommandGrant>> lookup(const std::string& name,
                                                  const std::string& window,
                                                  const std::string& webview,
                                                  PageOrigin origin) const;
};

// The key under which a page calls one operation of one service.
std::string service_key(std::string_view service, std::string_view operation);

// Builds the table from the capability file's text.
Expected<CommandPermissionTable> parse_capabilities(std::string_view json_text);

// The capability file compiled into the program.
extern const std::string_view kDefaultCapabilities;

// "<name> not allowed. Grants exist only for the application's own pages in
// the main and tray windows".
std::string refusal_text(const std::string& name);

// Shell-style glob match ("*", "?", "[...]"), as for window labels.
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace vantory
