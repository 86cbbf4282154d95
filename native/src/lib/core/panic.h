// Fatal errors and the crash report.
//
// What counts as a panic here: a `panic(...)` call (our own fatal-error path),
// an exception that escapes a thread or a runtime job, and std::terminate.
// Each is reported by `panic_hook` (one standard-error line and the report file
// `vantory_desktop_panic.json`), then the thread unwinds: a runtime job ends
// with its join failure, any other thread ends the process through
// std::terminate.
//
// The report lives in a folder of this user only: $VANTORY_PANIC_DIR when set
// (tests; it is never created), else os::user_runtime_folder() ($XDG_RUNTIME_DIR,
// else a private folder in the user's state folder). A folder that is not ours,
// or that others may read or write, is never used.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace vantory {

// Thrown by `panic`; carries where it was raised.
class Panic : public std::runtime_error {
 public:
  Panic(std::string message, std::source_location where)
      : std::runtime_error(std::move(message)), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

struct PanicLocation {
  std::string file;
  uint32_t line = 0;
  uint32_t column = 0;
};

struct PanicInfo {
  PanicLocation location;
  // The payload text; none when the failing code raised something other than text.
  std::optional<std::string> payload;
};

inline constexpr const char* kPanicReportFileName = "vantory_desktop_panic.json";
inline constexpr const char* kUnknownPayload = "panic payload of an unknown kind";
inline constexpr const char* kPanicReportType = "native_crash";

// Turns the exception being handled (or `e`) into panic information. `fallback`
// is the location used when the exception does not carry one.
PanicInfo panic_info_from(std::exception_ptr e, const PanicLocation& fallback);
PanicLocation to_location(const std::source_location& where);

// Writes the standard-error line and the report file. Never throws.
void panic_hook(const PanicInfo& info) noexcept;

// Reports through `panic_hook` and ends the process with code 101.
[[noreturn]] void fatal_error(const PanicInfo& info) noexcept;

// Installs the process-wide handler: an exception escaping any thread is
// reported through `panic_hook` before the process ends.
void install_panic_hook();

// The compact report JSON (keys location, payload, timestamp, type).
std::string panic_report_json(const PanicInfo& info, int64_t unix_seconds);

// Reports larger than this are discarded unread.
inline constexpr size_t kPanicReportMaxBytes = 256 * 1024;

// The directory for temporary files: $TMPDIR when set, else /tmp.
std::string temp_dir();

// The folder of the report (see above); its fallback folder is made whether
// or not `create` is set. None when no private folder can be had.
std::optional<std::string> panic_report_dir(bool create);

// Hands the report over once: its text when it is a regular file of this
// user within the size cap, nullopt otherwise. Whatever stood at the report's
// name is removed, also when it could not be read.
std::optional<std::string> take_panic_report();

}  // namespace vantory
