/*
 * Escapes the five XML special characters in a notification body when the server renders markup.
 */
#include "lib/handlers/notification_text.h"

namespace vantory {

std::string notification_body(const std::string& body, bool server_renders_markup) {
  if (!server_renders_markup) return body;
  std::string out;
  out.reserve(body.size());
  // Only input characters are examined, so the "&" of an added entity is not escaped again.
  for (char c : body) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vantory
