// vantory-invoke: runs native commands through the real dispatcher.
//
//   vantory-invoke NAME [JSON]   one command; prints its reply (or its error
//                                text on standard error, exit code 1)
//   vantory-invoke --lines       one call per line on standard input,
//                                {"id":1,"cmd":"NAME","args":{…}}, each reply
//                                printed as one line {"id":1,"ok":…} or
//                                {"id":1,"err":"…"} as soon as it is known
//
// Calls are dispatched in arrival order on this thread, which plays the main
// thread: main-thread commands run here one at a time, worker commands run
// concurrently. With VANTORY_TARVO_PORT and VANTORY_TARVO_TOKEN set, a daemon
// state with that port and token (and the work folder VANTORY_TARVO_WORK_DIR)
// is registered (it is not health-checked, so it reads as not running).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "lib/core/dispatcher.h"
#include "lib/core/headless_app.h"
#include "lib/core/panic.h"
#include "lib/startup/commands.h"
#include "tarvo_sidecar/state.h"

namespace {

using vantory::json;
using vantory::Reply;

std::string dump(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

json value_of(const Reply& r) {
  return r.kind == Reply::Kind::Bytes ? json(r.bytes) : r.value;
}

void print_reply(const Reply& r) {
  if (r.kind == Reply::Kind::Error) {
    std::cerr << r.error << "\n";
  } else {
    std::cout << dump(value_of(r)) << "\n";
  }
}

// False when the variables are set but do not name a port.
bool register_daemon_from_environment(vantory::HeadlessApp& app) {
  const char* port = std::getenv("VANTORY_TARVO_PORT");
  const char* token = std::getenv("VANTORY_TARVO_TOKEN");
  if (!port || !token) return true;
  char* end = nullptr;
  unsigned long n = std::strtoul(port, &end, 10);
  if (!*port || *end || n == 0 || n > 65535) return false;
  auto state = std::make_shared<vantory::TarvoState>();
  state->daemon.port = static_cast<uint16_t>(n);
  state->daemon.token = token;
  if (const char* work_dir = std::getenv("VANTORY_TARVO_WORK_DIR"))
    state->daemon.work_dir = work_dir;
  app.manage(std::move(state));
  return true;
}

int run_one(vantory::HeadlessApp& app, const char* name, json args) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Reply> reply;
  vantory::CommandCall call{name, std::move(args), false, "main", &app, [&](Reply r) {
                              std::lock_guard lock(m);
                              reply = std::move(r);
                              cv.notify_all();
                            }};
  if (!vantory::invoke_handler(std::move(call))) {
    std::cerr << vantory::command_not_found(name) << "\n";
    return 1;
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return reply.has_value(); });
  print_reply(*reply);
  std::cout.flush();
  return reply->kind == Reply::Kind::Error ? 1 : 0;
}

class LineDriver {
 public:
  explicit LineDriver(vantory::HeadlessApp& app) : app_(app) {}

  void run() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      dispatch(line);
    }
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return outstanding_ == 0; });
  }

 private:
  void dispatch(const std::string& line) {
    json call = json::parse(line, nullptr, false);
    if (call.is_discarded() || !call.is_object()) {
      print(nullptr, "err", "vantory-invoke: the line is not a JSON object");
      return;
    }
    json id = call.value("id", json(nullptr));
    if (!call.contains("cmd") || !call["cmd"].is_string()) {
      print(id, "err", "vantory-invoke: the call has no cmd text");
      return;
    }
    std::string name = call["cmd"].get<std::string>();
    json args = call.value("args", json::object());
    {
      std::lock_guard lock(mutex_);
      ++outstanding_;
    }
    vantory::CommandCall c{name, std::move(args), false, "main", &app_, [this, id](Reply r) {
                             if (r.kind == Reply::Kind::Error) {
                               print(id, "err", r.error);
                             } else {
                               print(id, "ok", value_of(r));
                             }
                             done();
                           }};
    if (!vantory::invoke_handler(std::move(c))) {
      print(id, "err", vantory::command_not_found(name));
      done();
    }
  }

  void print(const json& id, const char* key, const json& value) {
    std::string out = "{\"id\":" + dump(id) + ",\"" + key + "\":" + dump(value) + "}\n";
    std::lock_guard lock(print_mutex_);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }

  void done() {
    std::lock_guard lock(mutex_);
    --outstanding_;
    cv_.notify_all();
  }

  vantory::HeadlessApp& app_;
  std::mutex print_mutex_;
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t outstanding_ = 0;
};

constexpr const char* kUsage =
    "usage: vantory-invoke NAME [JSON]   run one native command, print its reply\n"
    "       vantory-invoke --lines       run the calls {\"id\":…,\"cmd\":…,\"args\":{…}} read one "
    "per\n"
    "                                    line from standard input, print each reply as a line\n";

}  // namespace

int main(int argc, char** argv) {
  vantory::install_panic_hook();
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  bool lines = argc == 2 && std::string(argv[1]) == "--lines";
  if (argc < 2 || argc > 3 || (!lines && argv[1][0] == '-')) {
    std::cerr << kUsage;
    return 2;
  }
  vantory::HeadlessApp app;
  if (!register_daemon_from_environment(app)) {
    std::cerr << "vantory-invoke: VANTORY_TARVO_PORT is not a port number\n";
    return 2;
  }
  if (lines) {
    LineDriver(app).run();
    std::_Exit(0);
  }
  json args = argc == 3 ? json::parse(argv[2], nullptr, false) : json::object();
  if (args.is_discarded()) {
    std::cerr << "vantory-invoke: the arguments are not JSON\n";
    return 2;
  }
  int code = run_one(app, argv[1], std::move(args));
  // Worker threads may still be parked: end without running their destructors.
  std::_Exit(code);
}
