/*
 * Serves byte ranges, whole-file digests and file-manager reveals to commands. The two reading
 * commands decode their arguments at once and return a job that does the file work later, while
 * the reveal runs inside its command. Both reads work on the descriptor that fs::open_regular
 * hands back. Errors travel as text in Expected and become error replies in the command layer.
 */
#include "lib/files/file_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "lib/core/sha256.h"
#include "lib/files/fs_ops.h"
#include "os/error.h"
#include "os/io.h"
#include "os/reveal.h"

namespace vantory {

Expected<std::vector<uint8_t>> read_file_chunk(const std::string& path, uint64_t offset,
                                               uint64_t size) {
  if (auto usable = fs::check_path(path); !usable) {
    return Err{"Failed to open file: " + usable.error()};
  }
  auto file = fs::open_regular(path);
  if (!file) return Err{"Failed to open file: " + file.error()};
  int fd = file->fd->get();
  // off_t is signed, so a larger offset would turn negative in the cast below.
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    return Err{"Failed to seek file: " + os::error_text(EINVAL)};
  }
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return Err{"Failed to seek file: " + os::last_error_text()};
  }
  uint64_t length = static_cast<uint64_t>(file->st.st_size);
  // Clamps to what the file held when opened: with 100 bytes, offset 90 and size 20 give 10, and
  // offset 200 gives 0 instead of wrapping below zero. The limit is tested after this, so a huge
  // `size` on a small file passes.
  uint64_t want = std::min(size, length > offset ? length - offset : 0);
  if (want > kMaxChunkBytes) {
    return Err{"Failed to read file chunk: " + std::to_string(want) +
               " bytes asked for, more than the limit of " + std::to_string(kMaxChunkBytes)};
  }
  std::vector<uint8_t> buf(static_cast<size_t>(want));
  size_t got = 0;
  // A read may return fewer bytes than asked, so it repeats until the buffer is full. If the file
  // shrank meanwhile, the loop ends early and the buffer is cut to what arrived.
  while (got < buf.size()) {
    ssize_t n = os::read_some(fd, buf.data() + got, buf.size() - got);
    if (n < 0) return Err{"Failed to read file chunk: " + os::last_error_text()};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  buf.resize(got);
  return buf;
}

Expected<std::string> compute_file_checksum(const std::string& path) {
  auto file = fs::open_regular(path);
  if (!file) return Err{"Failed to open file for checksum: " + file.error()};
  int fd = file->fd->get();

  Sha256 digest;
  constexpr size_t kReadBuffer = 256 * 1024;
  constexpr size_t kPiece = 64 * 1024;
  std::vector<uint8_t> buf(kReadBuffer);
  for (;;) {
    ssize_t n = os::read_some(fd, buf.data(), buf.size());
    if (n < 0) return Err{"Failed to read file for checksum: " + os::last_error_text()};
    if (n == 0) break;
    // Feeds the digest at most 64 KiB at a time: a read of 150 KiB becomes pieces of 64, 64 and 22
    // KiB. The split does not change the result.
    for (size_t at = 0; at < static_cast<size_t>(n); at += kPiece) {
      digest.update(buf.data() + at, std::min(kPiece, static_cast<size_t>(n) - at));
    }
  }
  return digest.hex();
}

Expected<void> show_in_folder(const std::string& path) {
  struct stat st {};
  // This check follows links, so a dangling link is reported as missing.
  if (::stat(path.c_str(), &st) != 0) return Err{"Path does not exist: " + path};
  // A link is revealed in its folder, also when it points at a folder.
  struct stat lst {};
  bool folder = ::lstat(path.c_str(), &lst) == 0 && S_ISDIR(lst.st_mode);
  return os::reveal_in_file_manager(path, folder ? os::RevealKind::Folder : os::RevealKind::Item);
}

Expected<BlockingJob> plan_read_file_chunk(CommandCall& call) {
  auto path = args::text(call, "path");
  if (!path) return Err{path.error()};
  auto offset = args::u64(call, "offset");
  if (!offset) return Err{offset.error()};
  auto size = args::u64(call, "size");
  if (!size) return Err{size.error()};
  // The job owns its path and numbers, so it does not depend on `call` when it runs.
  return BlockingJob([path = std::move(*path), offset = *offset, size = *size]() -> Reply {
    auto bytes = read_file_chunk(path, offset, size);
    if (!bytes) return Reply::err(bytes.error());
    return Reply::ok_bytes(std::move(*bytes));
  });
}

Expected<BlockingJob> plan_compute_file_checksum(CommandCall& call) {
  auto path = args::text(call, "path");
  if (!path) return Err{path.error()};
  return BlockingJob([path = std::move(*path)]() -> Reply {
    auto digest = compute_file_checksum(path);
    if (!digest) return Reply::err(digest.error());
    return Reply::ok(*digest);
  });
}

Reply cmd_show_in_folder(CommandCall& call) {
  auto path = args::text(call, "path");
  if (!path) return Reply::err(path.error());
  auto shown = show_in_folder(*path);
  return shown ? Reply::ok(nullptr) : Reply::err(shown.error());
}

}  // namespace vantory
