/*
 * Shows a path in the file manager by starting helper programs with posix_spawn. Each request
 * yields two argument lists: the D-Bus call, which is tried first, and the fallback opener. A
 * detached thread waits for the child, so the caller never blocks and no zombie is left. That same
 * thread starts the opener when the D-Bus child exits with anything but 0.
 */
#include "os/reveal.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "os/error.h"

extern char** environ;

namespace vantory::os {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so the fallback name is used.
std::string program_or(const char* fallback) {
  const char* p = std::getenv("VANTORY_REVEAL_PROGRAM");
  return (p && *p) ? std::string(p) : std::string(fallback);
}

// Normalizing is purely lexical: "/a/b/../c" becomes "/a/c" without following links. If the
// current folder cannot be read, the path is returned unchanged.
std::string absolute_of(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

// Starts `argv` with every standard stream on the null device; its pid, or -1
// with the error text in `error`.
pid_t start(const std::vector<std::string>& argv, std::string& error) {
  std::vector<char*> c_argv;
  // The pointers borrow from `argv`, which must stay alive and unchanged until the spawn call
  // returns.
  for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
  c_argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, c_argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    // posix_spawnp returns the error number instead of setting errno, so `rc` is what gets
    // translated.
    error = error_text(rc);
    return -1;
  }
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal may interrupt the wait; any other failure gives -1, which no real wait status
    // equals.
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute_path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      // High half first: a space (0x20) becomes "%20", and a UTF-8 "é" (C3 A9) becomes "%C3%A9".
      // The unsigned loop variable keeps the index within 0 to 15.
      uri.push_back(hex[c >> 4]);
      uri.push_back(hex[c & 15]);
    }
  }
  return uri;
}

std::vector<std::string> reveal_dbus_args(const std::string& path, RevealKind kind) {
  const char* method = kind == RevealKind::Folder ? "ShowFolders" : "ShowItems";
  // The URI holds no quote or backslash, so it sits in a GVariant string as is.
  return {program_or("gdbus"),
          "call",
          "--session",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          std::string("org.freedesktop.FileManager1.") + method,
          "['" + file_uri(absolute_of(path)) + "']",
          ""};
}

std::vector<std::string> reveal_fallback_args(const std::string& path, RevealKind kind) {
  fs::path target = absolute_of(path);
  // For "/a/b.txt" the opener gets "/a", since it can open a folder but not select an entry.
  if (kind == RevealKind::Item) target = target.parent_path();
  // Absolute, so it can never be read as an option.
  return {program_or("xdg-open"), target.string()};
}

Expected<void> reveal_in_file_manager(const std::string& path, RevealKind kind) {
  std::string error;
  auto fallback = reveal_fallback_args(path, kind);
  pid_t pid = start(reveal_dbus_args(path, kind), error);
  if (pid < 0) {
    pid_t opener = start(fallback, error);
    if (opener < 0) return Err{error};
    std::thread([opener] { reap(opener); }).detach();
    return {};
  }
  // The thread owns its copy of the arguments because it outlives this call.
  std::thread([pid, fallback = std::move(fallback)] {
    int status = reap(pid);
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    std::string ignored;
    pid_t opener = start(fallback, ignored);
    if (opener > 0) reap(opener);
  }).detach();
  return {};
}

}  // namespace vantory::os
