/*
 * Answers path questions: where a well-known folder lies, and operations on path texts. A call is
 * tried first against this service's own table, which holds resolve_directory, and then against
 * the path algebra; if neither knows the operation, handle() returns false without replying. The
 * folders are gathered from GLib and the environment anew for each resolve_directory call, and
 * paths::folder_path picks the answer from them.
 */
#include "shell/path_service.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/files/path_ops.h"
#include "shell/app.h"

namespace vantory::shell {

namespace {

// A variable set to an empty text counts as unset.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::string executable_folder() {
  std::vector<char> buf(4096);
  // readlink() adds no terminating zero, so the text is built from the returned length.
  // "/opt/app/bin/tool" gives "/opt/app/bin"; a failed read gives "/".
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "/";
  return paths::dirname(std::string_view(buf.data(), static_cast<size_t>(n)));
}

paths::BaseFolders system_folders(const std::string& identifier) {
  paths::BaseFolders b;
  b.home = g_get_home_dir();
  b.cache = g_get_user_cache_dir();
  b.config = g_get_user_config_dir();
  b.data = g_get_user_data_dir();
  b.temp = g_get_tmp_dir();
  b.resource = executable_folder();
  b.bin = env("XDG_BIN_HOME");
  b.runtime = env("XDG_RUNTIME_DIR");
  b.identifier = identifier;
  const std::pair<paths::Folder, GUserDirectory> user_dirs[] = {
      {paths::Folder::Desktop, G_USER_DIRECTORY_DESKTOP},
      {paths::Folder::Document, G_USER_DIRECTORY_DOCUMENTS},
      {paths::Folder::Download, G_USER_DIRECTORY_DOWNLOAD},
      {paths::Folder::Audio, G_USER_DIRECTORY_MUSIC},
      {paths::Folder::Picture, G_USER_DIRECTORY_PICTURES},
      {paths::Folder::Public, G_USER_DIRECTORY_PUBLIC_SHARE},
      {paths::Folder::Template, G_USER_DIRECTORY_TEMPLATES},
      {paths::Folder::Video, G_USER_DIRECTORY_VIDEOS},
  };
  for (const auto& [folder, which] : user_dirs) {
    // GLib returns null for a folder that is not configured; it is left out of the map, since
    // building a string from null is not allowed.
    if (const char* dir = g_get_user_special_dir(which)) b.user_dirs[folder] = dir;
  }
  return b;
}

class PathService final : public Service {
 public:
  std::string name() const override { return "path"; }
  // The path algebra's operations are rows of its own table in lib/files.
  bool handle(ServiceCall& c) override {
    if (route<PathService>(*this, kRoutes, c)) return true;
    auto reply = paths::algebra(c.operation, c.args);
    if (!reply) return false;
    c.reply(std::move(*reply));
    return true;
  }

 private:
  void resolve_directory(ServiceCall& c) {
    // Read as any JSON value, because a folder may be given by number or by name; folder_of()
    // sorts out which.
    auto directory = args::any(c, "directory");
    if (!directory) return c.reply(Reply::err(directory.error()));
    auto folder = paths::folder_of(*directory);
    if (!folder) return c.reply(Reply::err(folder.error()));
    auto path = paths::folder_path(*folder, system_folders(c.app->context().config.identifier));
    c.reply(path ? Reply::ok(*path) : Reply::err(path.error()));
  }

  static constexpr ServiceRoute<PathService> kRoutes[] = {
      {"resolve_directory", &PathService::resolve_directory},
  };
};

}  // namespace

std::unique_ptr<Service> make_path_service() {
  return std::make_unique<PathService>();
}

}  // namespace vantory::shell
