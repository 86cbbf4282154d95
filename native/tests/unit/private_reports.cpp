// Every test process writes its crash reports into a private folder of its
// own, never into the user's, where the next start of the app would hand them
// over as crashes of the app.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct PrivateReports {
  std::string dir;
  PrivateReports() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vt-reports-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) dir = tmpl;
    ::setenv("VANTORY_PANIC_DIR", dir.empty() ? "/nonexistent" : dir.c_str(), 1);
  }
  ~PrivateReports() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

const PrivateReports private_reports;

}  // namespace
