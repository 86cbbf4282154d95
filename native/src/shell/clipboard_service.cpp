#include "shell/platform_services.h"

namespace vantory::shell {

namespace {

// Registered so the pages find it, granted nothing: the pages use the web
// view's own clipboard.
class ClipboardService final : public Service {
 public:
  std::string name() const override { return "clipboard"; }
  bool handle(ServiceCall&) override { return false; }
};

}  // namespace

std::unique_ptr<Service> make_clipboard_service() {
  return std::make_unique<ClipboardService>();
}

}  // namespace vantory::shell
