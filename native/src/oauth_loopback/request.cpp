/*
 * Extracts the sign-in parameters from raw HTTP request text. The parser narrows the text to the
 * first line, its second field and the part after "?", then splits that at "&" and decodes the
 * values it knows. Input that lacks one of these parts yields a result with absent fields, not an
 * error.
 */
#include "oauth_loopback/request.h"

#include <vector>

#include "lib/core/utf8.h"

namespace vantory::oauth {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%') {
      // "%" takes up to two bytes; kept as they are unless both are hex digits.
      std::string_view taken = value.substr(i + 1, 2);
      // "%2F" gives 2 * 16 + 15 = 47, a slash. A "%4" at the very end has one byte to take and
      // stays "%4".
      int hi = taken.size() == 2 ? hex_digit(taken[0]) : -1;
      int lo = taken.size() == 2 ? hex_digit(taken[1]) : -1;
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
      } else {
        bytes.push_back('%');
        bytes.append(taken);
      }
      // The taken bytes are skipped even when kept as text, so "%%41" stays "%%41" and its "%41"
      // is not decoded.
      i += taken.size();
    } else {
      bytes.push_back(c);
    }
  }
  return utf8::lossy(bytes);
}

OAuthCallbackResult parse_callback_request(std::string_view request) {
  OAuthCallbackResult result;
  // The views below point into this string, so it must outlive them; the results are copies.
  std::string text = utf8::lossy(request);
  std::string_view line(text);
  if (size_t lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  std::vector<std::string_view> fields = utf8::split_whitespace(line);
  if (fields.size() < 2) return result;
  std::string_view target = fields[1];
  size_t q = target.find('?');
  if (q == std::string_view::npos) return result;
  std::string_view query = target.substr(q + 1);
  for (;;) {
    // In "code=a&state=b" the first amp is 6 and the piece is "code=a". Without a further "&",
    // substr takes the whole rest and the loop ends after it.
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    // A key without "=" is present with an empty value. The split is at the first "=", so later
    // ones belong to the value.
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    if (key == "code") {
      result.code = percent_decode(value);
    } else if (key == "state") {
      result.state = percent_decode(value);
    } else if (key == "error") {
      result.error = percent_decode(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return result;
}

}  // namespace vantory::oauth
