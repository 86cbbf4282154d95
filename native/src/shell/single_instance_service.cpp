#include "shell/single_instance_service.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "lib/core/launch_args.h"
#include "os/single_instance.h"
#include "shell/app.h"

namespace vantory::shell {

namespace {

std::string current_dir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Launches whose messages are still arriving at one time; later ones wait in
// the socket's queue.
constexpr size_t kMaxPending = 8;

class SingleInstanceService final : public Service {
 public:
  explicit SingleInstanceService(SecondInstanceHandler handler) : handler_(std::move(handler)) {}
  ~SingleInstanceService() override { on_exit(); }

  std::string name() const override { return "single-instance"; }
  bool handle(ServiceCall&) override { return false; }

  bool initialize(Application& app) override {
    app_ = &app;
    instance_.emplace(os::SingleInstance::acquire(app.context().config.identifier,
                                                  {current_dir(), process_arguments()}));
    switch (instance_->role()) {
      case os::SingleInstance::Role::HandedOver:
        return false;
      case os::SingleInstance::Role::Busy:
        // Never a second full instance beside the running one.
        std::fprintf(stderr,
                     "[SingleInstance] Another process of the app is running but did not take "
                     "over this launch (%s); this launch ends\n",
                     instance_->error().c_str());
        app.shell_cleanup();
        std::fflush(stderr);
        std::_Exit(1);
      case os::SingleInstance::Role::Failed:
        // Never unchecked: a second instance could not be told from the first.
        std::fprintf(stderr,
                     "[SingleInstance] No private folder for the instance lock (%s); Vantory "
                     "does not start\n",
                     instance_->error().c_str());
        app.shell_cleanup();
        std::fflush(stderr);
        std::_Exit(1);
      case os::SingleInstance::Role::Primary:
        break;
    }
    if (instance_->listen_fd() >= 0) {
      watch_ = g_unix_fd_add(instance_->listen_fd(), G_IO_IN, on_connection, this);
    }
    return true;
  }

  // Gives up the running role, before a relaunch starts the next process.
  void on_exit() override {
    closing_ = true;
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    while (!pending_.empty()) drop(pending_.front());
    if (instance_) instance_->release();
  }

 private:
  // One launch whose message is still arriving: read as the loop reports bytes,
  // dropped at its deadline.
  struct Pending {
    SingleInstanceService* owner;
    int fd;
    guint io = 0;
    guint timer = 0;
    os::HandoverReader reader;
  };

  static gboolean on_connection(gint, GIOCondition, gpointer self) {
    auto* s = static_cast<SingleInstanceService*>(self);
    while (s->pending_.size() < kMaxPending) {
      int fd = s->instance_->accept_connection();
      if (fd < 0) break;
      auto* p = new Pending{s, fd, 0, 0, {}};
      p->io = g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, p);
      p->timer = g_timeout_add(os::SingleInstance::kReadDeadlineMs, on_deadline, p);
      s->pending_.push_back(p);
    }
    if (s->pending_.size() >= kMaxPending) {
      // Full: stop accepting until a pending launch is done.
      s->watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      if (n <= 0) break;  // closed before its message ended, or failed
      auto state = p->reader.feed(buf, static_cast<size_t>(n));
      if (state == os::HandoverReader::State::More) continue;
      if (state == os::HandoverReader::State::Done) {
        SingleInstanceService* s = p->owner;
        os::Handover handover = p->reader.handover();
        p->io = 0;  // removed by returning
        int connection = s->detach(p);
        if (s->handler_) s->handler_(*s->app_, handover.args, handover.cwd);
        os::SingleInstance::acknowledge(connection);
        return G_SOURCE_REMOVE;
      }
      break;
    }
    p->io = 0;  // removed by returning
    p->owner->drop(p);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_deadline(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    p->timer = 0;  // removed by returning
    p->owner->drop(p);
    return G_SOURCE_REMOVE;
  }

  // Takes a launch out of the pending list; its connection, still open.
  int detach(Pending* p) {
    if (p->io) g_source_remove(p->io);
    if (p->timer) g_source_remove(p->timer);
    std::erase(pending_, p);
    int fd = p->fd;
    delete p;
    if (!watch_ && !closing_ && instance_ && instance_->listen_fd() >= 0) {
      watch_ = g_unix_fd_add(instance_->listen_fd(), G_IO_IN, on_connection, this);
    }
    return fd;
  }

  void drop(Pending* p) { ::close(detach(p)); }

  SecondInstanceHandler handler_;
  Application* app_ = nullptr;
  std::optional<os::SingleInstance> instance_;
  guint watch_ = 0;
  std::vector<Pending*> pending_;
  bool closing_ = false;
};

}  // namespace

std::unique_ptr<Service> make_single_instance_service(SecondInstanceHandler on_second_instance) {
  return std::make_unique<SingleInstanceService>(std::move(on_second_instance));
}

}  // namespace vantory::shell
