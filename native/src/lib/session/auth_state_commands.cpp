#include "lib/session/auth_state_commands.h"

#include "lib/core/flags.h"

namespace vantory {

Reply cmd_set_auth_state(CommandCall& call) {
  auto authenticated = args::boolean(call, "authenticated");
  if (!authenticated) return Reply::err(authenticated.error());
  IS_AUTHENTICATED.store(*authenticated);
  if (!*authenticated) {
    if (WindowOps* tray = call.app->window("tray")) (void)tray->hide();
  }
  call.app->events().emit("auth-state-changed", *authenticated);
  return Reply::ok(nullptr);
}

}  // namespace vantory
