/*
 * Wraps the extended attribute calls and stores file attribute flags as a comma-separated word
 * list in one of them. The flag functions go through set_xattr and get_xattr, so their failures
 * surface there.
 */
#include "os/xattr.h"

#include <sys/xattr.h>

#include <cerrno>
#include <vector>

#include "os/error.h"

namespace vantory::os {

Expected<void> set_xattr(const std::string& path, const char* name, const std::string& value) {
  if (::setxattr(path.c_str(), name, value.data(), value.size(), 0) != 0) {
    return Err{last_error_text()};
  }
  return {};
}

std::optional<std::string> get_xattr(const std::string& path, const char* name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) return std::nullopt;
    // The spare byte keeps the size above 0, since getxattr with size 0 only reports the length.
    // An empty value is thus read like any other.
    std::vector<char> buf(static_cast<size_t>(size) + 1);
    ssize_t n = ::getxattr(path.c_str(), name, buf.data(), buf.size());
    if (n >= 0) return std::string(buf.data(), static_cast<size_t>(n));
    if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew meanwhile
  }
  return std::nullopt;
}

Expected<void> remove_xattr(const std::string& path, const char* name) {
  if (::removexattr(path.c_str(), name) != 0 && errno != ENODATA) return Err{last_error_text()};
  return {};
}

// Flags 6 (2 + 4) are stored as "hidden,system"; 0 stores an empty text and keeps the attribute.
Expected<void> set_file_attributes(const std::string& path, unsigned attributes) {
  std::string text;
  auto add = [&](unsigned bit, const char* word) {
    if (!(attributes & bit)) return;
    if (!text.empty()) text += ",";
    text += word;
  };
  add(kReadOnly, "readonly");
  add(kHidden, "hidden");
  add(kSystem, "system");
  return set_xattr(path, kAttributesAttribute, text);
}

// A missing or unreadable attribute reads as 0, and unknown words are ignored.
unsigned get_file_attributes(const std::string& path) {
  auto text = get_xattr(path, kAttributesAttribute);
  if (!text) return 0;
  unsigned out = 0;
  size_t start = 0;
  while (start <= text->size()) {
    size_t comma = text->find(',', start);
    // For "hidden,system" the first word is 6 characters from 0 and the next starts at 7; without
    // a comma the rest is taken.
    std::string word = text->substr(start, comma == std::string::npos ? comma : comma - start);
    if (word == "readonly") out |= kReadOnly;
    if (word == "hidden") out |= kHidden;
    if (word == "system") out |= kSystem;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace vantory::os
