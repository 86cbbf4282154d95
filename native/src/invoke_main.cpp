// vantory-invoke NAME JSON: runs one native command through the dispatcher and
// prints its reply (or its error text, with exit code 1).
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>

#include "lib/dispatcher.h"
#include "lib/headless_app.h"
#include "lib/panic.h"

namespace {

using vantory::json;
using vantory::Reply;

void print_reply(const Reply& r) {
  if (r.kind == Reply::Kind::Error) {
    std::cerr << r.error << "\n";
  } else if (r.kind == Reply::Kind::Bytes) {
    std::cout << json(r.bytes).dump() << "\n";
  } else {
    std::cout << r.value.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  vantory::install_panic_hook();
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: vantory-invoke NAME [JSON]\n";
    return 2;
  }
  json args = argc == 3 ? json::parse(argv[2], nullptr, false) : json::object();
  if (args.is_discarded()) {
    std::cerr << "vantory-invoke: the arguments are not JSON\n";
    return 2;
  }
  vantory::HeadlessApp app;
  std::mutex m;
  std::condition_variable cv;
  std::optional<Reply> reply;
  vantory::CommandCall call{argv[1], std::move(args), false, "main", &app, [&](Reply r) {
                              std::lock_guard lock(m);
                              reply = std::move(r);
                              cv.notify_all();
                            }};
  if (!vantory::invoke_handler(std::move(call))) {
    std::cerr << vantory::command_not_found(argv[1]) << "\n";
    return 1;
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return reply.has_value(); });
  print_reply(*reply);
  std::cout.flush();
  std::_Exit(reply->kind == Reply::Kind::Error ? 1 : 0);
}
