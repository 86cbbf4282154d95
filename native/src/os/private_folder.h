// Folders and files only this user may reach.
#pragma once

#include <string>

#include "lib/core/expected.h"

namespace vantory::os {

// Makes `path` a folder of this user that no one else may enter (mode 0700),
// creating it and its missing parents with that mode; an existing folder is
// tightened. A link, something that is no folder, or a folder of another user
// is refused. `path` is absolute.
Expected<void> make_private_folder(const std::string& path);

// Takes the group's and others' permissions off every file and folder under
// the folder `path` (from an older install); links are neither followed nor changed.
void tighten_tree(const std::string& path);

}  // namespace vantory::os
