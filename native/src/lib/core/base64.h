// Standard base64 (RFC 4648, with padding).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

std::string base64_encode(const uint8_t* data, size_t size);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The decoded bytes; none when the text is not canonical padded base64.
// Line breaks (LF or CRLF) between groups are skipped.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace vantory
