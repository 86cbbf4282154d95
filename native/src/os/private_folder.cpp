/*
 * Makes and checks folders that only the effective user may enter, and picks the one for runtime
 * files. The runtime choice takes a suitable XDG_RUNTIME_DIR as it is; otherwise it builds a state
 * folder through make_private_folder, which creates, opens and then checks. The tree walk is
 * separate and best effort: it reports no errors.
 */
#include "os/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "os/error.h"
#include "os/fd.h"

namespace vantory::os {

Expected<void> make_private_folder(const std::string& path, bool tighten) {
  if (path.empty() || path[0] != '/') return Err{"`" + path + "` is not an absolute path"};
  // For "/a/b/c" this makes "/a", then "/a/b"; the last part follows below. EEXIST is success
  // here, so existing parents keep their mode.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      return Err{parent + ": " + last_error_text()};
    }
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err{path + ": " + last_error_text()};
  }
  // Owner and mode are checked and changed through this descriptor, so they concern the very
  // folder that was opened, even if the path is renamed meanwhile.
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    return Err{path + (errno == ELOOP || errno == ENOTDIR ? " is not a folder"
                                                          : ": " + last_error_text())};
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return Err{path + ": " + last_error_text()};
  if (st.st_uid != ::geteuid()) return Err{path + " belongs to another user"};
  if (!(st.st_mode & 077)) return {};
  if (!tighten) return Err{path + " may be entered by other users"};
  // Masking only removes bits: 0755 becomes 0700, and 0500 would stay 0500.
  if (::fchmod(dir.get(), st.st_mode & 0700) != 0) return Err{path + ": " + last_error_text()};
  return {};
}

Expected<std::string> user_runtime_folder() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
    struct stat st {};
    if (::stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        !(st.st_mode & 077)) {
      return std::string(run);
    }
  }
  std::string state;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') {
    state = x;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    state = std::string(home) + "/.local/state";
  } else {
    return Err{"neither XDG_RUNTIME_DIR, XDG_STATE_HOME nor HOME names a folder"};
  }
  std::string folder = state + "/vantory";
  // Without tightening, an existing folder with mode 0755 is an error here, not silently changed.
  if (auto made = make_private_folder(folder, false); !made) return Err{made.error()};
  return folder;
}

void tighten_tree(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    const std::string entry = it->path().string();
    // chmod follows links, so a link is skipped before it could change its target.
    if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !(st.st_mode & 077)) continue;
    if (st.st_uid != ::geteuid()) continue;
    (void)::chmod(entry.c_str(), st.st_mode & 07700);
  }
}

}  // namespace vantory::os
