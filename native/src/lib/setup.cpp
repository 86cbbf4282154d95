#include "lib/setup.h"

#include <algorithm>

namespace vantory {

bool wants_hidden_start(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "-m" || a == "--hidden" || a == "--minimized";
  });
}

std::optional<std::string> setup_app(AppHandle& app) {
  if (!wants_hidden_start(app.launch_args())) {
    if (WindowOps* main = app.window("main")) {
      (void)main->show();
      (void)main->set_focus();
    }
  }
  return std::nullopt;
}

}  // namespace vantory
