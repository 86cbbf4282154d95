// The bridge's messages as text. A page's call arrives as the JSON text of
// {key, cmd, args, binary} and is answered with one text: a tag letter, then
//   j  the reply's JSON text
//   b  the reply's bytes as base64 (the caller asked for binary)
//   e  the error text as it is
// Text crosses WebKit's message channel as it is; objects are copied into the
// shell's script context and read back property by property, several times the
// CPU of a small call.
#pragma once

#include <string>
#include <string_view>

#include "lib/core/dispatcher.h"
#include "lib/core/expected.h"

namespace vantory {

struct BridgeMessage {
  std::string key;
  std::string cmd;
  json args = json::object();
  bool binary = false;
};

// The call a message text holds; fails with the text the caller is answered with.
Expected<BridgeMessage> parse_bridge_message(std::string_view text);

// The answer text of a reply to a call that asked for binary or not.
std::string bridge_reply_text(const Reply& reply, bool binary);

}  // namespace vantory
