/*
 * Turns each file-system call into a job for the blocking pool and sends its outcome back through
 * the call's reply function; a job that ends without a Reply is answered with the reason.
 */
#include "shell/fs_service.h"

#include "lib/core/runtime.h"
#include "lib/files/fs_ops.h"

namespace vantory::shell {

namespace {

class FsService final : public Service {
 public:
  std::string name() const override { return "fs"; }
  bool handle(ServiceCall& c) override {
    auto job = fs::operation(c.operation, c.args);
    if (!job) return false;
    // Copied, because the completion may run after this call has ended.
    ReplyFn reply = c.reply;
    Runtime::instance().spawn_blocking<Reply>(
        std::move(*job), [reply, op = c.operation](JobOutcome<Reply> outcome) {
          if (auto* r = std::get_if<Reply>(&outcome)) {
            reply(std::move(*r));
          } else {
            reply(Reply::err("fs " + op + " failed: " + std::get<JoinError>(outcome).reason()));
          }
        });
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> make_fs_service() {
  return std::make_unique<FsService>();
}

}  // namespace vantory::shell
