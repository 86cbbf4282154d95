#include <gio/gio.h>

#include <cstdlib>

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

namespace {

// Opens web, mail and phone addresses with the default handler; nothing else
// (no files, no programs), and never through a shell.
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

  static constexpr ServiceRoute<OpenerService> kRoutes[] = {
      {"open_url", &OpenerService::open_url},
  };
};

}  // namespace

std::unique_ptr<Service> make_opener_service() {
  return std::make_unique<OpenerService>();
}

}  // namespace vantory::shell
