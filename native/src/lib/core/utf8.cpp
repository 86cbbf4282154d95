/*
 * Checks and decodes UTF-8 by hand, and judges white space by code point rather than by byte.
 * Repair and validation walk raw bytes with the same sequence checker, so they agree on what is
 * valid. Trimming and splitting use a lighter decoder that assumes valid input, so raw bytes must
 * pass validation or repair first. Their results are views into the caller's text and last no
 * longer than it does.
 */
#include "lib/core/utf8.h"

#include <cstdint>

namespace vantory::utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at `i`, or 0 and in `bad` the length of the
// maximal invalid prefix there (at least 1).
size_t sequence_at(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = b(i);
  if (b0 < 0x80) return 1;
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  // The second-byte range rules out overlong forms (after E0 and F0), surrogates (after ED) and
  // values above U+10FFFF (after F4). Lead bytes C0, C1 and F5 upward, and stray continuation
  // bytes, reach the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (i + k >= s.size() || b(i + k) < l || b(i + k) > h) {
      // The k bytes before the failing one become one replacement: E2 82 41 gives bad = 2, so
      // lossy emits one U+FFFD and then reads 41 as "A".
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

// Decodes the code point of the valid sequence at `i`, advancing `i`.
char32_t next(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = b(i);
  if (b0 < 0x80) return s[i++];
  size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // Keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F: c goes 0x2,
  // 0x82, 0x20AC.
  char32_t c = b0 & (0x7F >> n);
  for (size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (b(i + k) & 0x3F);
  i += n;
  return c;
}

}  // namespace

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t n = sequence_at(bytes, i, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

bool valid(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t n = sequence_at(bytes, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view text) {
  size_t start = std::string_view::npos, end = 0, i = 0;
  while (i < text.size()) {
    size_t at = i;
    char32_t c = next(text, i);
    if (is_space(c)) continue;
    if (start == std::string_view::npos) start = at;
    // Moves past each non-space character, so inner spaces stay: " a b " ends with start 1 and end
    // 4, giving "a b".
    end = i;
  }
  return start == std::string_view::npos ? std::string_view{} : text.substr(start, end - start);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0, field = std::string_view::npos;
  while (i < text.size()) {
    size_t at = i;
    char32_t c = next(text, i);
    if (is_space(c)) {
      // Only an open field is pushed, so the second space in "a  b" adds nothing.
      if (field != std::string_view::npos) fields.push_back(text.substr(field, at - field));
      field = std::string_view::npos;
    } else if (field == std::string_view::npos) {
      field = at;
    }
  }
  if (field != std::string_view::npos) fields.push_back(text.substr(field));
  return fields;
}

}  // namespace vantory::utf8
