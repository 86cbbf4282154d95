#include <gio/gio.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "os/process.h"
#include "shell/app.h"
#include "shell/platform_services.h"

namespace vantory::embedded {
extern const std::string_view links_js;
}

namespace vantory::shell {

bool openable_url(const std::string& url) {
  for (const char* scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.rfind(scheme, 0) == 0) return url.size() > std::string_view(scheme).size();
  }
  return false;
}

Expected<void> open_with_default_handler(const std::string& url) {
  // Tests point the opener at a recording program.
  if (const char* program = std::getenv("VANTORY_OPENER_PROGRAM"); program && *program) {
    auto [child, error] = os::spawn({program, {url}, {}, false, false});
    if (!child) return Err{error};
    child->wait();
    return {};
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    return Err{text};
  }
  return {};
}

// A file the default handler may open: an absolute path to a regular file that
// nobody may execute and whose content the system would not run (no scripts,
// programs or desktop entries). Answers why not, or "".
std::string unopenable_file(const std::string& path) {
  if (path.empty() || path[0] != '/') return "only absolute paths are opened";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "no such file";
  if (!S_ISREG(st.st_mode)) return "only regular files are opened";
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return "executable files are not opened";
  char head[512] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(head, sizeof head);
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(head),
                                     static_cast<gsize>(in.gcount()), &uncertain);
  bool runnable = type && (g_content_type_can_be_executable(type) ||
                           g_content_type_is_a(type, "application/x-desktop"));
  g_free(type);
  return runnable ? "files the system would run are not opened" : "";
}

namespace {

// Opens web, mail and phone addresses, and downloaded documents, with the
// default handler; no programs, and never through a shell.
class OpenerService final : public Service {
 public:
  std::string name() const override { return "opener"; }
  // New-window links of the pages go to the default browser.
  std::string page_script() const override { return std::string(embedded::links_js); }

  bool handle(ServiceCall& c) override { return route<OpenerService>(*this, kRoutes, c); }

 private:
  void open_url(ServiceCall& c) {
    auto url = args::text(c, "url");
    if (!url) return c.reply(Reply::err(url.error()));
    if (!openable_url(*url)) {
      return c.reply(Reply::err("Refused to open `" + *url +
                                "`: only http, https, mailto and tel addresses are opened"));
    }
    auto opened = open_with_default_handler(*url);
    if (!opened) return c.reply(Reply::err("Failed to open " + *url + ": " + opened.error()));
    c.reply(Reply::ok(nullptr));
  }

  void open_path(ServiceCall& c) {
    auto path = args::text(c, "path");
    if (!path) return c.reply(Reply::err(path.error()));
    if (auto why = unopenable_file(*path); !why.empty()) {
      return c.reply(Reply::err("Refused to open `" + *path + "`: " + why));
    }
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (!uri) return c.reply(Reply::err("Refused to open `" + *path + "`: no file address"));
    auto opened = open_with_default_handler(uri);
    g_free(uri);
    if (!opened) return c.reply(Reply::err("Failed to open " + *path + ": " + opened.error()));
    c.reply(Reply::ok(nullptr));
  }

  static constexpr ServiceRoute<OpenerService> kRoutes[] = {
      {"open_url", &OpenerService::open_url},
      {"open_path", &OpenerService::open_path},
  };
};

}  // namespace

std::unique_ptr<Service> make_opener_service() {
  return std::make_unique<OpenerService>();
}

}  // namespace vantory::shell
