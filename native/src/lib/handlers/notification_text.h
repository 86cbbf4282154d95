// The body of a desktop notification as it is sent to the notification server.
#pragma once

#include <string>

namespace vantory {

// `body` for a server that renders markup in bodies (capability "body-markup")
// has &, <, >, ' and " escaped, so names in it stay text; unchanged otherwise.
std::string notification_body(const std::string& body, bool server_renders_markup);

}  // namespace vantory
