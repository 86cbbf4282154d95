// A small HTTP/1.1 client over libcurl for the native side's own requests
// (the local media daemon). One client per request, no proxy, plain http only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/expected.h"

namespace vantory::http {

struct Request {
  std::string method = "GET";  // GET, POST, DELETE
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

struct Response {
  long status = 0;
  std::string body;
};

// libcurl's process-wide set-up, once. Call it on a thread that no exit can
// race (the start-up, or before handing work to another thread): the set-up
// touches the TLS library's global state.
void global_init();

class Client {
 public:
  // A client whose total time-out (connect, send, wait, read) is `timeout`;
  // fails with the client's own error text.
  static Expected<Client> create(std::chrono::milliseconds timeout);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // The answer, or the transport failure's text (no answer, time-out).
  Expected<Response> send(const Request& request);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The standard reason phrase of a status code, or nullptr.
const char* reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" without a standard phrase.
std::string status_text(long status);

}  // namespace vantory::http
