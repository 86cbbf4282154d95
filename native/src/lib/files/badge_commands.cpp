/*
 * Stores a file's sync status as an extended attribute and reads it back, with "none" standing for
 * no badge. The commands report only argument errors; a missing path or a failed attribute call
 * never reaches the caller.
 */
#include "lib/files/badge_commands.h"

#include <sys/stat.h>

#include "lib/core/utf8.h"
#include "os/xattr.h"

namespace vantory {

namespace {

// Follows links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void set_file_sync_badge(const std::string& path, const std::string& status) {
  if (!exists(path)) return;
  if (status == "none") {
    (void)os::remove_xattr(path, os::kStatusAttribute);
  } else {
    (void)os::set_xattr(path, os::kStatusAttribute, status);
  }
}

std::string get_file_sync_badge(const std::string& path) {
  if (!exists(path)) return "none";
  auto value = os::get_xattr(path, os::kStatusAttribute);
  // The validity check must come before trim, which decodes without checking.
  if (!value || !utf8::valid(*value)) return "none";
  std::string_view trimmed = utf8::trim(*value);
  // Copies the text out, since `trimmed` points into the local `value`. A blank attribute reads as
  // "none".
  return trimmed.empty() ? "none" : std::string(trimmed);
}

Reply cmd_set_file_sync_badge(CommandCall& call) {
  auto path = args::text(call, "path");
  if (!path) return Reply::err(path.error());
  auto status = args::text(call, "status");
  if (!status) return Reply::err(status.error());
  set_file_sync_badge(*path, *status);
  return Reply::ok(nullptr);
}

Reply cmd_get_file_sync_badge(CommandCall& call) {
  auto path = args::text(call, "path");
  if (!path) return Reply::err(path.error());
  return Reply::ok(get_file_sync_badge(*path));
}

}  // namespace vantory
