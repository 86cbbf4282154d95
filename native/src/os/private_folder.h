// Folders and files only this user may reach.
#pragma once

#include <string>

#include "lib/core/expected.h"

namespace vantory::os {

// Makes `path` a folder of this user that no one else may enter (mode 0700),
// creating it and its missing parents with that mode; an existing folder is
// tightened (with `tighten`; else one others may enter is refused). A link,
// something that is no folder, or a folder of another user is refused. `path`
// is absolute.
Expected<void> make_private_folder(const std::string& path, bool tighten = true);

// The folder for this user's instance lock, socket and crash reports:
// $XDG_RUNTIME_DIR when it is a folder of this user that no one else may
// enter, else "vantory" in the user's own state folder ($XDG_STATE_HOME, by
// default ~/.local/state), made private now; never the shared temporary
// folder. An error when neither can be had.
Expected<std::string> user_runtime_folder();

// Takes the group's and others' permissions off every file and folder under
// the folder `path` (from an older install); links are neither followed nor changed.
void tighten_tree(const std::string& path);

}  // namespace vantory::os
