// The shell's path service, "plugin:path|<operation>", on POSIX rules.
//
//   resolve_directory {directory} → the folder's absolute path. `directory` is a
//       number or a name (case-insensitive):
//        1 audio | music          13 appConfig    $XDG_CONFIG_HOME/<identifier>
//        2 cache  $XDG_CACHE_HOME 14 appData      $XDG_DATA_HOME/<identifier>
//        3 config $XDG_CONFIG_HOME 15 appLocalData $XDG_DATA_HOME/<identifier>
//        4 data   $XDG_DATA_HOME  16 appCache     $XDG_CACHE_HOME/<identifier>
//        5 localData (= data)     17 appLog       $XDG_DATA_HOME/<identifier>/logs
//        6 document | documents   18 desktop
//        7 download | downloads   19 executable   $XDG_BIN_HOME or ~/.local/bin
//        8 picture | pictures     20 font         $XDG_DATA_HOME/fonts
//        9 public                 21 home
//       10 video | videos         22 runtime      $XDG_RUNTIME_DIR (an error when unset)
//       11 resource (the executable's folder)    23 template | templates
//       12 temp ($TMPDIR or /tmp)
//     The user folders (audio, document, download, picture, public, video,
//     desktop, template) come from xdg-user-dirs; one it does not name is its
//     usual folder under home (~/Music, ~/Documents, ~/Downloads, ~/Pictures,
//     ~/Public, ~/Videos, ~/Desktop, ~/Templates). The folder need not exist.
//   join {paths: [text]}    → the non-empty parts joined and normalized ("." for none)
//   resolve {paths: [text]} → absolute: right to left until an absolute part, else
//                             from the working folder; normalized, no final slash
//   normalize {path}        → "." and ".." resolved, slashes collapsed, final slash kept
//   dirname {path}          → "/a/b/" → "/a", "a" → ".", "/" → "/"
//   basename {path, ext?}   → the last part, without `ext` when it ends in it
//   extname {path}          → ".txt" (with the dot); "" when there is none
//   is_absolute {path}      → boolean
#pragma once

#include <memory>

#include "shell/service.h"

namespace vantory::shell {

std::unique_ptr<Service> make_path_service();

}  // namespace vantory::shell
