// Extended attributes in the user namespace: the Linux counterpart of a file's
// small named side streams. Links are followed.
#pragma once

#include <optional>
#include <string>

#include "lib/core/expected.h"

namespace vantory::os {

// The sync badge of a file ("syncing", "synced", "conflict").
inline constexpr const char* kStatusAttribute = "user.vantory.status";
// The file attributes recorded for a path ("hidden,system", "readonly").
inline constexpr const char* kAttributesAttribute = "user.vantory.attributes";

// Replaces the attribute's whole value.
Expected<void> set_xattr(const std::string& path, const char* name, const std::string& value);
// The value, or nullopt when it is missing or cannot be read.
std::optional<std::string> get_xattr(const std::string& path, const char* name);
// Removes the attribute; a missing one is not an error.
Expected<void> remove_xattr(const std::string& path, const char* name);

// Windows file attributes, recorded instead of applied.
enum FileAttribute : unsigned { kReadOnly = 1, kHidden = 2, kSystem = 4 };
Expected<void> set_file_attributes(const std::string& path, unsigned attributes);
unsigned get_file_attributes(const std::string& path);

}  // namespace vantory::os
