#include "lib/session/app_group_commands.h"

#include "lib/core/flags.h"

namespace vantory {

namespace {

constexpr const char* kDefaultDomain = "Vantory";

BlockingJob nothing_to_do() {
  return [] { return Reply::ok(nullptr); };
}

Expected<std::string> text_or_default(CommandCall& call, const char* key) {
  auto v = args::optional_text(call, key);
  if (!v) return Err{v.error()};
  return v->value_or(kDefaultDomain);
}

}  // namespace

Expected<BlockingJob> plan_sync_app_group_auth(CommandCall& call) {
  auto token = args::text(call, "token");
  if (!token) return Err{token.error()};
  auto server_url = args::text(call, "serverUrl");
  if (!server_url) return Err{server_url.error()};
  IS_AUTHENTICATED.exchange(true);
  return nothing_to_do();
}

Expected<BlockingJob> plan_clear_app_group_auth(CommandCall&) {
  IS_AUTHENTICATED.exchange(false);
  return nothing_to_do();
}

Expected<BlockingJob> plan_register_macos_file_provider(CommandCall& call) {
  auto domain = text_or_default(call, "domainId");
  if (!domain) return Err{domain.error()};
  auto name = text_or_default(call, "displayName");
  if (!name) return Err{name.error()};
  return nothing_to_do();
}

Expected<BlockingJob> plan_unregister_macos_file_provider(CommandCall& call) {
  auto domain = text_or_default(call, "domainId");
  if (!domain) return Err{domain.error()};
  return nothing_to_do();
}

}  // namespace vantory
