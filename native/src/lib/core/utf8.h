// UTF-8 helpers for text that arrives as raw bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantory::utf8 {

// The bytes as UTF-8 text, each invalid sequence (its maximal prefix that could
// have begun a valid one) replaced by U+FFFD.
std::string lossy(std::string_view bytes);

bool valid(std::string_view bytes);

// Unicode White_Space of a code point.
bool is_space(char32_t c);

// Valid UTF-8 `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// Valid UTF-8 `text` split on runs of Unicode white space; no empty fields.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace vantory::utf8
