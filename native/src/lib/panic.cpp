/*
 * Turns a fatal failure into a line on stderr and a JSON report in the temporary directory, which
 * take_panic_report later reads and removes. Once install_panic_hook has run, an uncaught
 * exception reaches the terminate handler, which converts it to a PanicInfo, calls panic_hook and
 * exits. fatal_error does the same from a ready PanicInfo. Writer and reader both build the path
 * from temp_dir, so TMPDIR must match between them.
 */
#include "lib/panic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace vantory {

void panic(std::string message, std::source_location where) {
  throw Panic(std::move(message), where);
}

PanicLocation to_location(const std::source_location& where) {
  return {where.file_name(), where.line(), where.column()};
}

// A Panic brings its own location; other exceptions keep `fallback`, and one of an unknown type
// also leaves the payload unset.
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

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the report through a private temporary file renamed into place, so a
// link planted at the report path is replaced, never followed.
void write_report(const std::string& json) {
  std::string dir = temp_dir();
  std::string path = dir + "/" + kPanicReportFileName;
  // The temporary file sits in the target's directory, because rename cannot cross file systems.
  std::string tmpl = path + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return;
  bool ok = write_all(fd, json);
  // close runs even after a failed write, and its own error also discards the temporary file.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmpl.c_str(), path.c_str()) != 0) ::unlink(tmpl.c_str());
}

void terminate_handler() {
  // If reporting itself ends in terminate on this thread, the second entry goes straight to the
  // exit instead of recursing.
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
  }
}

void fatal_error(const PanicInfo& info) noexcept {
  panic_hook(info);
  std::_Exit(101);
}

void install_panic_hook() {
  std::set_terminate(terminate_handler);
}

std::optional<std::string> take_panic_report() {
  std::string path = temp_dir() + "/" + kPanicReportFileName;
  // O_NONBLOCK keeps open from hanging on a FIFO at this path, and O_NOFOLLOW makes it fail on a
  // symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The checks use the open descriptor, so the file tested is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // A read error leaves the report on disk; it is unlinked only after a full read.
  if (n < 0) return std::nullopt;
  ::unlink(path.c_str());
  return text;
}

}  // namespace vantory
