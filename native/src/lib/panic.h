// Fatal errors and the crash report.
//
// What counts as a panic here: a `panic(...)` call (our own fatal-error path),
// an exception that escapes a thread or a runtime job, and std::terminate.
// Each is reported by `panic_hook` (one standard-error line and the report file
// `vantory_desktop_panic.json` in the temporary directory), then the thread
// unwinds: a runtime job ends with its join failure, any other thread ends the
// process through std::terminate.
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

// The directory for temporary files: $TMPDIR when set, else /tmp.
std::string temp_dir();

// Reads and removes the report when it is a regular file owned by this user;
// nullopt when there is none (a link or another user's file is left alone).
std::optional<std::string> take_panic_report();

}  // namespace vantory
