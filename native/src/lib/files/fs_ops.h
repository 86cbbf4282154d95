// The file-system operations that pages reach through the shell's "fs"
// service. Paths must be absolute; any path the user's account can reach is
// allowed. Failures read "failed to <action> `<path>`: <system text> (os error N)".
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/core/dispatcher.h"
#include "lib/core/expected.h"
#include "os/fd.h"

namespace vantory::fs {

// The most bytes read_file and read_text_file answer.
inline constexpr uint64_t kMaxReadFileBytes = uint64_t{256} << 20;

// Ok for an absolute path; else why `path` names no file here: it holds a NUL
// character or is relative.
Expected<void> check_path(const std::string& path);

// A regular file open for reading, with its metadata.
struct ReadableFile {
  std::unique_ptr<os::Fd> fd;
  struct stat st {};
};

// Opens without blocking, so that a FIFO cannot stall the open, then refuses
// anything but a regular file: a folder with the system's text for EISDIR,
// other kinds with "Not a regular file (a FIFO)" and the like. Failures are
// system texts, for the caller to prefix.
Expected<ReadableFile> open_regular(const std::string& path);

// The job that answers one call of the service, decoding its arguments when
// it runs (blocking: run it on the blocking pool); none when `operation` is
// not one this service carries out.
std::optional<std::function<Reply()>> operation(const std::string& operation, json args);

// The operations themselves, for callers that hold decoded arguments.
Expected<bool> exists(const std::string& path);
Expected<bool> make_dir(const std::string& path, bool recursive, mode_t mode = 0777);
// [{name, isDirectory, isFile, isSymlink}]; entries are not followed. An entry
// whose name is not valid UTF-8 is left out, with one line on standard error
// naming the folder: text cannot carry its name, and any stand-in for it could
// be the name of another entry.
Expected<json> read_dir(const std::string& path);
// A regular file's bytes, read to its end whatever size it reports (files
// under /proc report 0); more than `limit` bytes fail.
Expected<std::vector<uint8_t>> read_file(const std::string& path,
                                         uint64_t limit = kMaxReadFileBytes);
// The bytes as UTF-8, invalid sequences replaced by U+FFFD; as read_file.
Expected<std::string> read_text_file(const std::string& path);

struct WriteOptions {
  bool append = false;
  bool create = true;          // create the file when it is missing
  bool create_new = false;     // fail when it exists
  std::optional<mode_t> mode;  // of a new file; 0666 by default (less the umask)
};
Expected<bool> write_file(const std::string& path, std::span<const uint8_t> data,
                          const WriteOptions& options = {});
Expected<bool> remove(const std::string& path, bool recursive);
// rename(2): an existing target is replaced atomically.
Expected<bool> rename(const std::string& from, const std::string& to);
// {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime, readonly,
//  mode, dev, ino, nlink, uid, gid, rdev, blksize, blocks}; times are whole
// milliseconds since the epoch, birthtime null where the file system keeps none.
Expected<json> stat(const std::string& path, bool follow_symlinks);
// Content and permission bits; an existing target is overwritten.
Expected<bool> copy_file(const std::string& from, const std::string& to);
Expected<bool> truncate(const std::string& path, uint64_t length);

}  // namespace vantory::fs
