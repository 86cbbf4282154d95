/*
 * Turns a page's JSON text into a BridgeMessage, and a finished Reply into one tagged text.
 * Parsing fails only when the text is not a JSON object; a field that is missing or of the wrong
 * type keeps its default, so a call without a usable cmd comes out with an empty one.
 */
#include "lib/core/bridge_wire.h"

#include "lib/core/base64.h"
#include "lib/core/utf8.h"

namespace vantory {

namespace {

// Invalid UTF-8 inside a string is replaced, because the library's default handler would throw.
std::string dump(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Expected<BridgeMessage> parse_bridge_message(std::string_view text) {
  // With exceptions off, broken JSON yields a discarded value, which fails the object check just
  // as `[1]` does.
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return Err{std::string("Malformed bridge call")};
  BridgeMessage call;
  auto text_of = [&](const char* name) {
    auto it = message.find(name);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  call.key = text_of("key");
  call.cmd = text_of("cmd");
  if (auto it = message.find("args"); it != message.end() && !it->is_null()) {
    call.args = std::move(*it);
  }
  if (auto it = message.find("binary"); it != message.end() && it->is_boolean()) {
    call.binary = it->get<bool>();
  }
  return call;
}

std::string bridge_reply_text(const Reply& reply, bool binary) {
  switch (reply.kind) {
    case Reply::Kind::Error:
      // An error may quote a path that is not UTF-8; the page gets text.
      return "e" + (utf8::valid(reply.error) ? reply.error : utf8::lossy(reply.error));
    case Reply::Kind::Bytes:
      if (binary) return "b" + base64_encode(reply.bytes.data(), reply.bytes.size());
      // Without binary the bytes become an array of numbers: bytes 1 and 2 give `j[1,2]`.
      return "j" + dump(json(reply.bytes));
    case Reply::Kind::Json:
      break;
  }
  return "j" + dump(reply.value);
}

}  // namespace vantory
