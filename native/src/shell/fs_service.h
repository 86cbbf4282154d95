// The shell's file-system service, "plugin:fs|<operation>". Paths are absolute
// (a relative one is refused); every path the user's account reaches is in
// scope. Each call runs on the blocking pool.
//
//   exists          {path}                                → boolean (a dangling link: false)
//   mkdir           {path, options?: {recursive?, mode?}} → null
//   read_dir        {path}         → [{name, isDirectory, isFile, isSymlink, size?, mtime?, ino?}]
//                                    (links not followed: the facts are the entry's own, a
//                                    link's of the link; absent for an entry gone meanwhile;
//                                    names that are not valid UTF-8 left out, logged once)
//   read_file       {path}         → bytes: an ArrayBuffer when invoked with the option
//                                    {binary: true}, else an array of numbers; regular files
//                                    only, at most fs::kMaxReadFileBytes (256 MiB)
//   read_text_file  {path}         → text (invalid UTF-8 replaced by U+FFFD); as read_file
//   write_file      {path, data, options?: {append?, create? (true), createNew?, mode?}} → null;
//                   `data` is base64 text (fast) or an array of byte values
//   write_text_file {path, data: text, options?: as write_file} → null
//   remove          {path, options?: {recursive?}}        → null
//   rename          {oldPath, newPath}  → null; replaces an existing target atomically
//   stat / lstat    {path}  → {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime,
//                   readonly, mode, dev, ino, nlink, uid, gid, rdev, blksize, blocks}; times in
//                   ms since the epoch, birthtime null when the file system keeps none
//   copy_file       {fromPath, toPath}  → null; overwrites the target, keeps the mode bits
//   truncate        {path, len? (0)}    → null
//
// Failures: "failed to <action> `<path>`: <system text> (os error N)"; a
// relative path: "refused the relative path `<path>`: file-system paths must be
// absolute". The capability file's other operations (open, read, write, seek,
// watch, …) are not carried: the shell answers its routing failure.
#pragma once

#include <memory>

#include "shell/service.h"

namespace vantory::shell {

std::unique_ptr<Service> make_fs_service();

}  // namespace vantory::shell
