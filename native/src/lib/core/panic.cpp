#include "lib/core/panic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "os/io.h"
#include "os/private_folder.h"

namespace vantory {

void panic(std::string message, std::source_location where) {
  throw Panic(std::move(message), where);
}

PanicLocation to_location(const std::source_location& where) {
  return {where.file_name(), where.line(), where.column()};
}

PanicInfo panic_info_from(std::exception_ptr e, const PanicLocation& fallback) {
  PanicInfo info{fallback, std::nullopt};
  if (!e) return info;
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    info.location = to_location(p.where());
    info.payload = p.what();
  } catch (const std::exception& ex) {
    info.payload = ex.what();
  } catch (const std::string& s) {
    info.payload = s;
  } catch (const char* s) {
    info.payload = s ? s : "";
  } catch (...) {
    // Anything else carries no text: the payload stays unknown.
  }
  return info;
}

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? std::string(t) : std::string("/tmp");
}

std::string panic_report_json(const PanicInfo& info, int64_t unix_seconds) {
  const auto& l = info.location;
  nlohmann::ordered_json j;
  j["location"] = l.file + ":" + std::to_string(l.line) + ":" + std::to_string(l.column);
  j["payload"] = info.payload.value_or(kUnknownPayload);
  j["timestamp"] = unix_seconds < 0 ? 0 : unix_seconds;
  j["type"] = kPanicReportType;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// A folder of this user that nobody else may write into; links are not followed.
bool private_folder(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

std::optional<std::string> report_path(bool create) {
  auto dir = panic_report_dir(create);
  if (!dir) return std::nullopt;
  return *dir + "/" + kPanicReportFileName;
}

// Writes the report through a private temporary file renamed into place, so
// whatever stood at the report's name is replaced, never followed.
void write_report(const std::string& json) {
  auto path = report_path(true);
  if (!path) return;
  std::string tmpl = *path + ".XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool ok = os::write_all(fd, json);
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmpl.c_str(), path->c_str()) != 0) ::unlink(tmpl.c_str());
}

// The text of an open report when it is a regular file of ours within the cap.
std::optional<std::string> read_report(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_size > static_cast<off_t>(kPanicReportMaxBytes)) {
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kPanicReportMaxBytes) return std::nullopt;  // grew while read
  }
}

void terminate_handler() {
  static thread_local bool reporting = false;
  if (!reporting) {
    reporting = true;
    panic_hook(panic_info_from(std::current_exception(), {"<unknown>", 0, 0}));
  }
  std::_Exit(101);
}

}  // namespace

void panic_hook(const PanicInfo& info) noexcept {
  try {
    const auto& l = info.location;
    std::string line = "[Native Crash] at " + l.file + ":" + std::to_string(l.line) + ":" +
                       std::to_string(l.column) + ": " + info.payload.value_or(kUnknownPayload) +
                       "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    auto now = std::chrono::system_clock::now().time_since_epoch();
    write_report(
        panic_report_json(info, std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  } catch (...) {
    // The panic path must not throw; a report that cannot be built is left out.
  }
}

void fatal_error(const PanicInfo& info) noexcept {
  panic_hook(info);
  std::_Exit(101);
}

void install_panic_hook() {
  std::set_terminate(terminate_handler);
}

std::optional<std::string> panic_report_dir(bool create) {
  if (const char* dir = std::getenv("VANTORY_PANIC_DIR"); dir && *dir) {
    return private_folder(dir) ? std::optional<std::string>(dir) : std::nullopt;
  }
  (void)create;
  auto own = os::user_runtime_folder();
  return own ? std::optional<std::string>(*own) : std::nullopt;
}

std::optional<std::string> take_panic_report() {
  auto path = report_path(false);
  struct stat st {};
  if (!path || ::lstat(path->c_str(), &st) != 0) return std::nullopt;  // none, or out of reach
  // Taken away first: a report that cannot be read is gone all the same.
  int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ::unlink(path->c_str());
  if (fd < 0) return std::nullopt;
  auto text = read_report(fd);
  ::close(fd);
  return text;
}

}  // namespace vantory
