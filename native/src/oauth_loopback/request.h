// Parsing of the browser's sign-in callback request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantory::oauth {

struct OAuthCallbackResult {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// "+" becomes a blank, "%XY" with two hexadecimal digits the byte it names;
// any other "%" is kept with what follows. The bytes then become UTF-8 text
// with invalid sequences replaced by U+FFFD.
std::string percent_decode(std::string_view value);

// code, state and error from the query of the request line's target (the
// first line of `request`, its second field). Keys are matched exactly; the
// last piece with a key wins.
OAuthCallbackResult parse_callback_request(std::string_view request);

}  // namespace vantory::oauth
