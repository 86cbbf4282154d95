// Helpers for tests that run commands through the dispatcher.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "lib/core/dispatcher.h"
#include "lib/core/headless_app.h"
#include "lib/startup/commands.h"

namespace vantory::testing_support {

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vt-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return file(name);
  }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs one command through the dispatcher and waits for its reply.
inline Reply invoke(const std::string& name, json args, AppHandle* app = nullptr,
                    std::chrono::seconds limit = std::chrono::seconds(30)) {
  static HeadlessApp fallback;
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  CommandCall call{
      name,   std::move(args),       false,
      "main", app ? app : &fallback, [promise](Reply r) { promise->set_value(std::move(r)); }};
  if (!invoke_handler(std::move(call))) return Reply::err(command_not_found(name));
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << name << " gave no reply";
    return Reply::err("no reply");
  }
  return future.get();
}

// The reply's error text, or a marker that it succeeded.
inline std::string error_of(const Reply& r) {
  return r.kind == Reply::Kind::Error ? r.error : "<ok>";
}

}  // namespace vantory::testing_support
