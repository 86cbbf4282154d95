#include "shell/single_instance_service.h"

#include <glib-unix.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "os/single_instance.h"
#include "shell/app.h"

namespace vantory::shell {

namespace {

std::vector<std::string> own_argv() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

std::string current_dir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

class SingleInstanceService final : public Service {
 public:
  explicit SingleInstanceService(SecondInstanceHandler handler) : handler_(std::move(handler)) {}
  ~SingleInstanceService() override { on_exit(); }

  std::string name() const override { return "single-instance"; }
  bool handle(ServiceCall&) override { return false; }

  bool initialize(Application& app) override {
    app_ = &app;
    instance_.emplace(
        os::SingleInstance::acquire(app.context().config.identifier, {current_dir(), own_argv()}));
    if (instance_->role() == os::SingleInstance::Role::HandedOver) return false;
    if (instance_->listen_fd() >= 0) {
      watch_ = g_unix_fd_add(instance_->listen_fd(), G_IO_IN, on_connection, this);
    }
    return true;
  }

  // Gives up the running role, before a relaunch starts the next process.
  void on_exit() override {
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    if (instance_) instance_->release();
  }

 private:
  static gboolean on_connection(gint, GIOCondition, gpointer self) {
    auto* s = static_cast<SingleInstanceService*>(self);
    int connection = -1;
    if (auto handover = s->instance_->accept_one(connection)) {
      if (s->handler_) s->handler_(*s->app_, handover->args, handover->cwd);
      os::SingleInstance::acknowledge(connection);
    }
    return G_SOURCE_CONTINUE;
  }

  SecondInstanceHandler handler_;
  Application* app_ = nullptr;
  std::optional<os::SingleInstance> instance_;
  guint watch_ = 0;
};

}  // namespace

std::unique_ptr<Service> make_single_instance_service(SecondInstanceHandler on_second_instance) {
  return std::make_unique<SingleInstanceService>(std::move(on_second_instance));
}

}  // namespace vantory::shell
