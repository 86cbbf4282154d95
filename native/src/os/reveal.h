// Showing a folder, or a file selected in its folder, in the desktop's file
// manager: org.freedesktop.FileManager1 over D-Bus (through `gdbus call`),
// else the default handler of the folder (`xdg-open`). Programs get argv,
// never a shell line.
//
// VANTORY_REVEAL_PROGRAM, when set, names one program that stands in for both
// `gdbus` and `xdg-open` (tests point it at a recording script).
#pragma once

#include <string>
#include <vector>

#include "lib/core/expected.h"

namespace vantory::os {

enum class RevealKind {
  Folder,  // open the folder itself
  Item,    // open the folder that holds the entry, the entry selected
};

// The argv of the D-Bus request and of the fallback for `path`.
std::vector<std::string> reveal_dbus_args(const std::string& path, RevealKind kind);
std::vector<std::string> reveal_fallback_args(const std::string& path, RevealKind kind);

// Starts the reveal and returns without waiting for the file manager. When the
// D-Bus request fails later, the fallback starts then. An error only when no
// program could be started at all.
Expected<void> reveal_in_file_manager(const std::string& path, RevealKind kind);

// "file://" and the absolute path, percent-encoded but for unreserved bytes and "/".
std::string file_uri(const std::string& absolute_path);

}  // namespace vantory::os
