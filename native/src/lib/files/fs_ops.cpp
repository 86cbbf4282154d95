/*
 * Carries out named file-system operations on behalf of a caller that sends JSON arguments. A name
 * is looked up in a route table and bound with its arguments into a job; argument decoding, path
 * checks and system calls happen when that job runs. Handlers decode, call the matching public
 * operation and turn its result into a reply. Path checks sit in the decoding layer, so direct
 * callers of the public operations mostly bypass them. Reading and copying share one way of
 * opening files, which accepts regular files only.
 */
#include "lib/files/fs_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "lib/core/base64.h"
#include "lib/core/route_table.h"
#include "lib/core/utf8.h"
#include "os/error.h"
#include "os/fd.h"
#include "os/file_time.h"
#include "os/io.h"

namespace vantory::fs {

namespace {

using os::Fd;

std::string failure_text(const char* action, const std::string& path, const std::string& text) {
  return std::string("failed to ") + action + " `" + path + "`: " + text;
}

// Takes the error code as a value, so a caller whose cleanup could change errno can save the code
// first and pass it later.
std::string failure(const char* action, const std::string& path, int code) {
  return failure_text(action, path, os::error_text(code));
}

std::string failure2(const char* action, const std::string& from, const std::string& to, int code) {
  return std::string("failed to ") + action + " `" + from + "` to `" + to +
         "`: " + os::error_text(code);
}

// open(2) would end the path at the NUL and reach another file.
Expected<void> check_no_nul(const std::string& path) {
  if (path.find('\0') == std::string::npos) return {};
  return Err{"refused the path `" + utf8::lossy(path) + "`: it contains a NUL character"};
}

void stderr_line(const std::string& text) {
  // Joins the newline first so that text and line end go out in one write call. The result is
  // dropped, as a failed diagnostic must not fail the operation.
  std::string line = text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Called only after directories and regular files are ruled out. A symbolic link cannot turn up
// either, because the mode comes from an opened descriptor.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unknown kind";
}

// Up to `limit` bytes; the buffer grows with what arrives, never to a size the
// file merely reports.
Expected<std::vector<uint8_t>> read_whole(const std::string& path, uint64_t limit) {
  auto file = open_regular(path);
  if (!file) return Err{failure_text("read", path, file.error())};
  auto too_large = [&] {
    return Err{failure_text(
        "read", path,
        "the file is larger than the read limit of " + std::to_string(limit) + " bytes")};
  };
  // Refuses early when the reported size is already too big. The loop still counts, because a file
  // may report 0 or grow while being read.
  if (static_cast<uint64_t>(file->st.st_size) > limit) return too_large();
  // One byte past the limit tells a file of exactly `limit` bytes from a larger one.
  const size_t most = static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX - 1)) + 1;
  std::vector<uint8_t> bytes(std::min<size_t>(most, 64 * 1024));
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      // With a limit of 10, `most` is 11: a file of 10 bytes leaves one byte free and the next
      // read finds the end, while an 11th byte fills the buffer and fails here.
      if (got == most) return too_large();
      bytes.resize(std::min(most, bytes.size() * 2));
    }
    ssize_t n = os::read_some(file->fd->get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) return Err{failure("read", path, errno)};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// --- argument decoding ---------------------------------------------------

struct Call {
  std::string op;
  json args;
  ArgumentsView arguments() const { return {op, args}; }
};

std::string invalid(const Call& c, const char* key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + c.op + "`: " + reason;
}

// Decodes a path and applies check_path, so handlers that get their path here see an absolute one
// without NUL characters.
Expected<std::string> path_arg(const Call& c, const char* key) {
  auto text = args::text(c.arguments(), key);
  if (!text) return text;
  if (auto usable = check_path(*text); !usable) return Err{usable.error()};
  return text;
}

// The `options` object; an empty one when absent or null.
Expected<json> options_arg(const Call& c) {
  auto it = c.args.find("options");
  if (it == c.args.end() || it->is_null()) return json::object();
  if (!it->is_object()) return Err{invalid(c, "options", "expected an object")};
  return *it;
}

// Null counts as absent and gives `fallback`. Other types are refused rather than converted, so
// neither 1 nor "true" works as a flag.
Expected<bool> option_flag(const Call& c, const json& options, const char* key, bool fallback) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return Err{invalid(c, key, "expected a boolean")};
  return it->get<bool>();
}

Expected<std::optional<mode_t>> option_mode(const Call& c, const json& options) {
  auto it = options.find("mode");
  if (it == options.end() || it->is_null()) return std::optional<mode_t>();
  // JSON has no octal numbers, so 0o644 arrives as 420. The upper bound 07777 is 4095: 4095
  // passes, 4096 is refused.
  if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 07777) {
    return Err{invalid(c, "mode", "expected a permission mode from 0 to 0o7777")};
  }
  return std::optional<mode_t>(static_cast<mode_t>(it->get<int64_t>()));
}

// `data`: base64 text or an array of byte values.
Expected<std::vector<uint8_t>> bytes_arg(const Call& c) {
  auto it = c.args.find("data");
  if (it == c.args.end()) return Err{invalid(c, "data", "missing required key data")};
  if (it->is_string()) {
    auto decoded = base64_decode(it->get<std::string>());
    if (!decoded) return Err{invalid(c, "data", "the text is not valid base64")};
    return std::move(*decoded);
  }
  if (it->is_array()) {
    std::vector<uint8_t> bytes;
    bytes.reserve(it->size());
    for (const auto& v : *it) {
      // The range is tested before the cast to uint8_t, which would otherwise turn 256 into 0 and
      // -1 into 255. A fraction such as 1.5 fails the integer test.
      if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) {
        return Err{invalid(c, "data", "the array holds a value that is not a byte (0 to 255)")};
      }
      bytes.push_back(static_cast<uint8_t>(v.get<int64_t>()));
    }
    return bytes;
  }
  return Err{invalid(c, "data",
                     "expected base64 text or an array of byte values (an ArrayBuffer does "
                     "not cross the bridge as JSON)")};
}

// Decodes every option before the caller opens anything, so a bad option leaves the target file
// untouched.
Expected<WriteOptions> write_options(const Call& c) {
  auto options = options_arg(c);
  if (!options) return Err{options.error()};
  WriteOptions w;
  auto append = option_flag(c, *options, "append", false);
  if (!append) return Err{append.error()};
  auto create = option_flag(c, *options, "create", true);
  if (!create) return Err{create.error()};
  auto create_new = option_flag(c, *options, "createNew", false);
  if (!create_new) return Err{create_new.error()};
  auto mode = option_mode(c, *options);
  if (!mode) return Err{mode.error()};
  w.append = *append;
  w.create = *create;
  w.create_new = *create_new;
  w.mode = *mode;
  return w;
}

// Turns a result into a reply. The operations passed here with a bool only ever return true on
// success, so that value carries nothing and the reply is null.
template <typename T>
Reply done(Expected<T> r) {
  if (!r) return Reply::err(r.error());
  if constexpr (std::is_same_v<T, bool>) {
    return Reply::ok(nullptr);
  } else {
    return Reply::ok(std::move(*r));
  }
}

// Decodes `from_key` before `to_key`, so when both are bad the error names the first. Neither path
// is acted on until both are accepted.
Reply two_paths(const Call& c, const char* from_key, const char* to_key,
                Expected<bool> (*op)(const std::string&, const std::string&)) {
  auto from = path_arg(c, from_key);
  if (!from) return Reply::err(from.error());
  auto to = path_arg(c, to_key);
  if (!to) return Reply::err(to.error());
  return done(op(*from, *to));
}

// The operations on one path: the path is decoded first.
using OnPath = Reply (*)(const Call&, const std::string& path);

// Adapts a handler that wants a decoded path to the route table's signature. The handler is a
// template argument, so each instance is a plain function and fits the table as a pointer.
template <OnPath Body>
Reply on_path(const Call& c) {
  auto path = path_arg(c, "path");
  if (!path) return Reply::err(path.error());
  return Body(c, *path);
}

// Does not go through done, which would replace the bool with null; here the bool is the answer.
Reply op_exists(const Call&, const std::string& path) {
  auto r = exists(path);
  return r ? Reply::ok(*r) : Reply::err(r.error());
}

// Both operations share the `recursive` option, hence one template. `mode` is decoded only for
// making a directory, so a bad `mode` does not stop a removal.
template <bool Remove>
Reply op_mkdir_or_remove(const Call& c, const std::string& path) {
  auto options = options_arg(c);
  if (!options) return Reply::err(options.error());
  auto recursive = option_flag(c, *options, "recursive", false);
  if (!recursive) return Reply::err(recursive.error());
  if (Remove) return done(remove(path, *recursive));
  auto mode = option_mode(c, *options);
  if (!mode) return Reply::err(mode.error());
  return done(make_dir(path, *recursive, mode->value_or(0777)));
}

Reply op_read_dir(const Call&, const std::string& path) {
  return done(read_dir(path));
}

Reply op_read_file(const Call&, const std::string& path) {
  auto r = read_file(path);
  // Sends the content as a bytes reply, while read_text_file answers with a string.
  return r ? Reply::ok_bytes(std::move(*r)) : Reply::err(r.error());
}

Reply op_read_text_file(const Call&, const std::string& path) {
  return done(read_text_file(path));
}

Reply op_write_file(const Call& c, const std::string& path) {
  auto options = write_options(c);
  if (!options) return Reply::err(options.error());
  auto data = bytes_arg(c);
  if (!data) return Reply::err(data.error());
  return done(write_file(path, *data, *options));
}

Reply op_write_text_file(const Call& c, const std::string& path) {
  auto options = write_options(c);
  if (!options) return Reply::err(options.error());
  auto text = args::text(c.arguments(), "data");
  if (!text) return Reply::err(text.error());
  // Passes pointer and length, so a NUL inside the text is written like any other byte.
  auto* p = reinterpret_cast<const uint8_t*>(text->data());
  return done(write_file(path, std::span<const uint8_t>(p, text->size()), *options));
}

template <bool Follow>
Reply op_stat(const Call&, const std::string& path) {
  return done(stat(path, Follow));
}

Reply op_truncate(const Call& c, const std::string& path) {
  // A missing or null `len` means 0, which empties the file.
  uint64_t length = 0;
  if (c.args.contains("len") && !c.args["len"].is_null()) {
    auto n = args::u64(c.arguments(), "len");
    if (!n) return Reply::err(n.error());
    length = *n;
  }
  return done(truncate(path, length));
}

Reply op_rename(const Call& c) {
  return two_paths(c, "oldPath", "newPath", rename);
}
Reply op_copy_file(const Call& c) {
  return two_paths(c, "fromPath", "toPath", copy_file);
}

// The operation names callers may use; a name not listed here yields no job. Handlers that take
// one path are wrapped in on_path, while rename and copy_file decode their own two.
constexpr Route<Reply (*)(const Call&)> kRoutes[] = {
    {"exists", on_path<op_exists>},
    {"mkdir", on_path<op_mkdir_or_remove<false>>},
    {"read_dir", on_path<op_read_dir>},
    {"read_file", on_path<op_read_file>},
    {"read_text_file", on_path<op_read_text_file>},
    {"write_file", on_path<op_write_file>},
    {"write_text_file", on_path<op_write_text_file>},
    {"remove", on_path<op_mkdir_or_remove<true>>},
    {"rename", op_rename},
    {"stat", on_path<op_stat<true>>},
    {"lstat", on_path<op_stat<false>>},
    {"copy_file", op_copy_file},
    {"truncate", on_path<op_truncate>},
};

}  // namespace

// The empty path is refused as relative. The NUL test comes first, so a path with both defects is
// reported for the NUL.
Expected<void> check_path(const std::string& p) {
  if (auto usable = check_no_nul(p); !usable) return usable;
  if (p.empty() || p[0] != '/') {
    return Err{"refused the relative path `" + p + "`: file-system paths must be absolute"};
  }
  return {};
}

Expected<ReadableFile> open_regular(const std::string& path) {
  if (auto usable = check_no_nul(path); !usable) return Err{usable.error()};
  ReadableFile file{
      std::make_unique<Fd>(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))};
  int fd = file.fd->get();
  if (fd < 0) return Err{os::last_error_text()};
  // Asks the descriptor, not the path, so the metadata belongs to the file that was opened even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &file.st) != 0) return Err{os::last_error_text()};
  if (S_ISDIR(file.st.st_mode)) return Err{os::error_text(EISDIR)};
  if (!S_ISREG(file.st.st_mode)) {
    return Err{std::string("Not a regular file (") + kind_of(file.st.st_mode) + ")"};
  }
  // Back to blocking reads: FUSE and network file systems may honour the flag on regular files.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Err{os::last_error_text()};
  }
  return file;
}

std::optional<std::function<Reply()>> operation(const std::string& name, json args) {
  const auto* route = find_route<Reply (*)(const Call&)>(kRoutes, name);
  if (!route) return std::nullopt;
  // Arguments that are not an object become an empty one, so handlers can look up keys freely and
  // report the first required one as missing.
  if (!args.is_object()) args = json::object();
  return std::function<Reply()>(
      [call = Call{name, std::move(args)}, body = route->handler] { return body(call); });
}

Expected<bool> exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR means that a parent in the path is not a directory, as in /a.txt/b, so nothing can
  // exist there. Other errors, such as a denied search, leave the question open and are returned
  // as failures.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Err{failure("check", path, errno)};
}

Expected<bool> make_dir(const std::string& path, bool recursive, mode_t mode) {
  if (!recursive) {
    if (::mkdir(path.c_str(), mode) != 0) return Err{failure("create directory", path, errno)};
    return true;
  }
  // Each missing ancestor in turn; an existing directory (or a link to one) is fine.
  size_t pos = 0;
  while (pos != std::string::npos) {
    // For /a/b/c the prefixes are /a, /a/b and /a/b/c, the last when find returns npos and substr
    // takes the whole path. A prefix ending in a slash, from "//" or a trailing slash, adds no new
    // name and is skipped.
    pos = path.find('/', pos + 1);
    std::string prefix = path.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    // Saved because the stat below may overwrite errno.
    int code = errno;
    struct stat st {};
    if (code == EEXIST && ::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      // A non-directory in the way is "exists" when it is the last name, and "not a directory"
      // when it stands where an ancestor is needed.
      return Err{failure("create directory", path, pos == std::string::npos ? EEXIST : ENOTDIR)};
    }
    return Err{failure("create directory", path, code)};
  }
  return true;
}

Expected<json> read_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Err{failure("read directory", path, errno)};
  json entries = json::array();
  size_t not_text = 0;
  for (;;) {
    // readdir returns null both at the end and on error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      // Saved before closedir, which may change errno.
      int code = errno;
      ::closedir(dir);
      if (code != 0) return Err{failure("read directory", path, code)};
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!utf8::valid(name)) {
      ++not_text;
      continue;
    }
    // The entry's own facts ride with its name: a caller walking a tree asks no stat per item.
    // An entry gone since it was read keeps its name and the listing's kind.
    unsigned char type = e->d_type;
    struct stat st {};
    bool stated = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (stated) {
      // Kinds other than directory, regular file and link map to DT_UNKNOWN, so a socket or FIFO
      // has all three flags false.
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
    }
    json entry;
    entry["name"] = std::string(name);
    entry["isDirectory"] = type == DT_DIR;
    entry["isFile"] = type == DT_REG;
    entry["isSymlink"] = type == DT_LNK;
    // These keys are absent, not zero, when the entry could not be examined.
    if (stated) {
      entry["size"] = st.st_size;
      entry["mtime"] = os::millis(st.st_mtim);
      entry["ino"] = st.st_ino;
    }
    entries.push_back(std::move(entry));
  }
  if (not_text > 0) {
    stderr_line("[fs] read_dir left out " + std::to_string(not_text) + " entr" +
                (not_text == 1 ? "y" : "ies") + " of `" + utf8::lossy(path) +
                "` whose names are not valid UTF-8");
  }
  return entries;
}

Expected<std::vector<uint8_t>> read_file(const std::string& path, uint64_t limit) {
  return read_whole(path, limit);
}

Expected<std::string> read_text_file(const std::string& path) {
  auto bytes = read_whole(path, kMaxReadFileBytes);
  if (!bytes) return Err{bytes.error()};
  return utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Expected<bool> write_file(const std::string& path, std::span<const uint8_t> data,
                          const WriteOptions& options) {
  // Appending and truncating exclude each other: without `append`, existing content is dropped on
  // open.
  int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (options.append ? O_APPEND : O_TRUNC);
  // `create_new` wins over `create`, and O_EXCL makes the existence test and the creation one
  // step. With neither set, a missing file is an error.
  if (options.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (options.create) {
    flags |= O_CREAT;
  }
  Fd fd(::open(path.c_str(), flags, options.mode.value_or(0666)));
  if (fd.get() < 0) return Err{failure("write", path, errno)};
  // close is checked too, because some file systems report a failed write only then.
  if (!os::write_all(fd.get(), data.data(), data.size()) || !fd.close()) {
    return Err{failure("write", path, errno)};
  }
  return true;
}

Expected<bool> remove(const std::string& path, bool recursive) {
  struct stat st {};
  // lstat looks at the link itself, so a link to a folder takes the unlink branch and its target
  // stays.
  if (::lstat(path.c_str(), &st) != 0) return Err{failure("remove", path, errno)};
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return Err{failure("remove", path, errno)};
    return true;
  }
  if (!recursive) {
    // rmdir removes only an empty directory, so without `recursive` a folder with content fails
    // and keeps it.
    if (::rmdir(path.c_str()) != 0) return Err{failure("remove", path, errno)};
    return true;
  }
  // Links inside are removed, never followed.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Err{failure("remove", path, ec.value())};
  return true;
}

Expected<bool> rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Err{failure2("rename", from, to, errno)};
  return true;
}

Expected<json> stat(const std::string& path, bool follow_symlinks) {
  // statx is used because struct stat on Linux has no birth time.
  struct statx sx {};
  int flags = AT_STATX_SYNC_AS_STAT | (follow_symlinks ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return Err{failure(follow_symlinks ? "stat" : "lstat", path, errno)};
  }
  mode_t mode = sx.stx_mode;
  json info;
  info["isFile"] = S_ISREG(mode);
  info["isDirectory"] = S_ISDIR(mode);
  info["isSymlink"] = S_ISLNK(mode);
  info["size"] = sx.stx_size;
  info["mtime"] = os::millis(sx.stx_mtime);
  info["atime"] = os::millis(sx.stx_atime);
  // The mask tells which fields were filled in; without this test a missing birth time would look
  // like a real one.
  info["birthtime"] = (sx.stx_mask & STATX_BTIME) ? json(os::millis(sx.stx_btime)) : json(nullptr);
  // True when no write bit is set for anyone: 0444 gives true, 0644 false. It says nothing about
  // whether this process may write.
  info["readonly"] = (mode & 0222) == 0;
  // Holds the file type bits as well as the permissions: a regular file with 0644 gives 0100644,
  // or 33188 in decimal.
  info["mode"] = mode;
  info["dev"] = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  info["ino"] = sx.stx_ino;
  info["nlink"] = sx.stx_nlink;
  info["uid"] = sx.stx_uid;
  info["gid"] = sx.stx_gid;
  info["rdev"] = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  info["blksize"] = sx.stx_blksize;
  info["blocks"] = sx.stx_blocks;
  return info;
}

Expected<bool> copy_file(const std::string& from, const std::string& to) {
  auto source = open_regular(from);
  if (!source) return Err{"failed to copy `" + from + "` to `" + to + "`: " + source.error()};
  const Fd& in = *source->fd;
  const struct stat& src = source->st;
  mode_t mode = src.st_mode & 07777;
  // Opened without truncation first: copying a file onto itself must not empty it.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, mode));
  if (out.get() < 0) return Err{failure2("copy", from, to, errno)};
  struct stat dst {};
  if (::fstat(out.get(), &dst) != 0) return Err{failure2("copy", from, to, errno)};
  // Device and inode identify the file whatever path led to it, so hard links and symbolic links
  // to the source are caught as well.
  if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    return Err{"failed to copy `" + from + "` to `" + to + "`: they are the same file"};
  }
  // From here on the target's old content is gone, so the same-file check has to stand above.
  // fchmod is needed because the umask may have reduced the mode at creation, and an existing
  // target kept its own.
  if (::ftruncate(out.get(), 0) != 0 || ::fchmod(out.get(), mode) != 0) {
    return Err{failure2("copy", from, to, errno)};
  }
  // copy_file_range where the file systems allow it, else plain reads and writes.
  bool in_kernel = true;
  std::vector<uint8_t> buf;
  for (;;) {
    if (in_kernel) {
      // Null offsets make the call use and advance both descriptors' own positions. 1 << 30 is the
      // most per call, so larger files take several rounds until 0 marks the end.
      ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      // These codes are taken to mean that the kernel copy does not work for this pair of files;
      // others end the copy.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EPERM) {
        return Err{failure2("copy", from, to, errno)};
      }
      // The switch can happen midway: both positions stand after the last copied byte, so plain
      // reads and writes carry on from there. The 1 MiB buffer is allocated only in this case.
      in_kernel = false;
      buf.resize(1 << 20);
    }
    ssize_t r = os::read_some(in.get(), buf.data(), buf.size());
    if (r < 0) return Err{failure2("copy", from, to, errno)};
    if (r == 0) break;
    if (!os::write_all(out.get(), buf.data(), static_cast<size_t>(r))) {
      return Err{failure2("copy", from, to, errno)};
    }
  }
  if (!out.close()) return Err{failure2("copy", from, to, errno)};
  return true;
}

Expected<bool> truncate(const std::string& path, uint64_t length) {
  // The cast to the signed off_t would make a larger length negative, so it is refused with the
  // text for EINVAL.
  if (length > static_cast<uint64_t>(INT64_MAX)) return Err{failure("truncate", path, EINVAL)};
  if (::truncate(path.c_str(), static_cast<off_t>(length)) != 0) {
    return Err{failure("truncate", path, errno)};
  }
  return true;
}

}  // namespace vantory::fs
