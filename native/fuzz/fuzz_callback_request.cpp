// The sign-in listener's request parsing: any bytes give valid UTF-8 values,
// and decoding agrees with itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/core/utf8.h"
#include "oauth_loopback/request.h"

using namespace vantory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  oauth::OAuthCallbackResult r = oauth::parse_callback_request(input);
  for (const auto* v : {&r.code, &r.state, &r.error}) {
    // An absent value is skipped; only a value that was found has to be valid UTF-8.
    if (*v && !utf8::valid(**v)) std::abort();
  }
  std::string decoded = oauth::percent_decode(input);
  if (!utf8::valid(decoded)) std::abort();
  std::string text = utf8::lossy(input);
  // Repairing text that is already repaired must change nothing.
  if (utf8::lossy(text) != text) std::abort();
  // With neither "%" nor "+" there is nothing to decode, so valid input has to come back byte for
  // byte.
  if (input.find_first_of("%+") == std::string_view::npos && utf8::valid(input) &&
      decoded != input) {
    std::abort();
  }
  for (std::string_view field : utf8::split_whitespace(text)) {
    if (field.empty() || utf8::trim(field) != field) std::abort();
  }
  return 0;
}
