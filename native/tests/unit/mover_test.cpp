/*
 * Tests the transfer engine end to end against a small HTTP server running in the same process. A
 * test gives Server a handler that turns each parsed request into bytes, points a Mover at it,
 * starts a put, get or send, and waits on a Watch for the outcome. It then compares three views:
 * the reply, the requests as the server received them, and the files on disk. Server threads and
 * transfer callbacks run beside the test, so shared state sits behind mutexes. Waiting is done on
 * conditions with a generous limit, not on fixed delays.
 */
#include "lib/transfers/mover.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "command_support.h"
#include "lib/core/sha256.h"
#include "os/error.h"

namespace vantory::transfers {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;
namespace stdfs = std::filesystem;

// Budgets that hold on a busy machine; the tests wait for conditions, not time.
constexpr auto kBudget = 60s;

// A request as it came over the wire. The body may be shorter than its content-length when the
// client closed early, or when the server stalls without reading it.
struct Request {
  std::string method, target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  int connection = 0;  // the server's count of the connection it came on
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// What the server does with a request: bytes to send, then close; or, with
// `stall`, wait (without a timer) until the client closes the connection.
struct Answer {
  std::string bytes;
  bool stall = false;
  // Has no effect together with `stall`, since a stalled connection ends once the client closes
  // it.
  bool keep = false;  // the connection stays open for another request
};

// `extra` holds complete header lines, each with its own CRLF, because the blank line that ends
// the head is appended straight after it. "Connection: close" tells the client not to reuse the
// connection, which fits an Answer whose `keep` is false.
std::string http(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extra + "\r\n" + body;
}

// An answer that leaves the connection open for the next request.
Answer kept_open(int status, const std::string& body) {
  return {"HTTP/1.1 " + std::to_string(status) + " X\r\nETag: \"e\"\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body,
          false, true};
}

// An HTTP/1.1 server on 127.0.0.1, a thread per connection; a connection
// serves one request, or more while the answers keep it open.
class Server {
 public:
  using Handler = std::function<Answer(const Request&)>;

  // With `stall_before_body` the handler is not called: the server reads the head, then waits for
  // the client to close. That holds an upload in mid-flight for as long as a test needs.
  explicit Server(Handler handler, bool stall_before_body = false)
      : handler_(std::move(handler)), stall_before_body_(stall_before_body) {
    // A function-local static is initialized once per process, whichever test builds the first
    // server, and that makes libcurl's global setup run a single time.
    static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    EXPECT_TRUE(curl_ready);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one at bind and
    // getsockname reads it back. Tests running side by side therefore do not compete for a port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the listener and the port are ready for the accept loop.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. Shutting down the listener ends the accept loop, and joining its thread
  // means no further connections are added. Shutting down the open sockets then wakes threads
  // blocked in recv. Those threads are joined without the mutex, because each takes it to remove
  // its socket on the way out. The listener is closed last, when no thread uses its number.
  ~Server() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
    ::close(listener_);
  }

  // Another host name on the same port is another origin to the client, so one server can play
  // both the API and a foreign host such as cdn.localhost.
  std::string url(const std::string& path, const std::string& host = "localhost") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::string service() const { return "http://localhost:" + std::to_string(port_); }

  // Returns a copy taken under the lock, because connection threads may append while the test
  // looks at the result.
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until `n` connections were closed by the client while stalled.
  bool wait_closed(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kBudget, [&] { return closed_ >= n; });
  }
  bool wait_stalled() {
    std::unique_lock lock(mutex_);
    // The count only grows, so a stall that began before this call is seen as well. It returns
    // false when the budget runs out.
    return cv_.wait_for(lock, kBudget, [&] { return stalled_ > 0; });
  }

 private:
  void serve() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // The lock covers both the set and the vector of threads. The new thread needs the same lock
      // to erase its socket, so the erase cannot come before the insert, even for a connection
      // that ends at once.
      std::lock_guard lock(mutex_);
      open_.insert(fd);
      // Finished threads stay in the vector until the destructor, so numbers start at 1 and are
      // not given twice. Tests rely on that to tell a reused connection from a new one.
      int number = static_cast<int>(connections_.size()) + 1;
      connections_.emplace_back([this, fd, number] {
        std::string data;
        while (handle(fd, data, number)) {
        }
        std::lock_guard lock(mutex_);
        // Erased and closed under one lock. Otherwise the system could hand the number to a new
        // socket while the set still listed the old one.
        open_.erase(fd);
        ::close(fd);
      });
    }
  }

  // True once the peer closed; false when the server stops first.
  bool until_closed(int fd) {
    char buf[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (stopping_) return false;
      // The 100 ms limit brings the loop back to the check of `stopping_` even when the client
      // stays silent.
      if (::poll(&p, 1, 100) <= 0) continue;
      // Bytes that still arrive, such as the body of a stalled upload, are read and dropped.
      // Without that, poll would keep reporting them and the end of the stream would not be
      // reached.
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }

  // One request of the connection (`data`: what came of it so far); true
  // when the connection stays open for another.
  bool handle(int fd, std::string& data, int connection) {
    char buf[65536];
    size_t head_end;
    // Searches before receiving, since `data` may already hold the next request's head. A closed
    // connection here is the normal end of a kept one: no request is recorded and the loop of the
    // connection stops.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    Request r;
    r.connection = connection;
    std::istringstream head(data.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    first >> r.method >> r.target;
    while (std::getline(head, line)) {
      // Lines are split at the newline, which leaves a carriage return on each but the last
      // header. That one lost its own when the head was cut at the blank line.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // Lower-casing lets tests look headers up in one spelling. The cast to unsigned char is
      // needed because tolower is undefined for negative values.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t v = line.find_first_not_of(' ', colon + 1);
      r.headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
    r.body = data.substr(head_end + 4);
    // The bytes that came with the head now belong to this body. Whatever exceeds the content
    // length is put back below.
    data.clear();
    Answer answer;
    if (stall_before_body_) {
      answer.stall = true;
    } else if (r.has("transfer-encoding")) {
      answer.bytes = http(411, "MissingContentLength");
    } else {
      // A request without a length, such as a plain GET, counts as having no body, so the loop
      // below does not wait for one.
      size_t want = r.has("content-length") ? std::stoull(r.headers["content-length"]) : 0;
      while (r.body.size() < want) {
        ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - r.body.size()), 0);
        if (n <= 0) break;
        r.body.append(buf, static_cast<size_t>(n));
      }
      // The surplus is the start of the next request. With 10 bytes wanted and 15 received, 5 go
      // back into `data` for the next call.
      if (r.body.size() > want) {
        data = r.body.substr(want);
        r.body.resize(want);
      }
      answer = handler_(r);
    }
    {
      // Recorded before the answer is sent, so a test that has its reply is sure to find the
      // request in requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
    }
    size_t sent = 0;
    while (sent < answer.bytes.size()) {
      // A client that has gone, as after a cancel, would otherwise raise SIGPIPE and end the test
      // process. With the flag, send returns an error and the loop stops.
      ssize_t n = ::send(fd, answer.bytes.data() + sent, answer.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (!answer.stall) return answer.keep;
    {
      // Counted after the answer's bytes were sent, so wait_stalled also means that they were
      // handed to the socket.
      std::lock_guard lock(mutex_);
      ++stalled_;
    }
    cv_.notify_all();
    if (until_closed(fd)) {
      std::lock_guard lock(mutex_);
      ++closed_;
    }
    cv_.notify_all();
    return false;
  }

  Handler handler_;
  bool stall_before_body_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<std::thread> connections_;
  // Sockets of the connections being served, guarded by the mutex, so that the destructor can
  // reach threads blocked on them.
  std::set<int> open_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  size_t stalled_ = 0, closed_ = 0;
};

// One transfer's outcome and its progress events.
struct Watch {
  std::promise<Expected<json>> promise;
  // Members are initialized in order of declaration, so the promise has to stand above the future
  // taken from it.
  std::future<Expected<json>> future = promise.get_future();
  std::mutex mutex;
  std::vector<std::pair<uint64_t, uint64_t>> events;
  std::vector<bool> lasts;  // each event's `last`

  ProgressFn progress() {
    // Both callbacks capture `this`, so a Watch must outlive its transfer. The lock is needed
    // because events can arrive while the test thread reads the list.
    return [this](uint64_t bytes, uint64_t total, bool last) {
      std::lock_guard lock(mutex);
      events.emplace_back(bytes, total);
      lasts.push_back(last);
    };
  }
  DoneFn done() {
    // A promise takes one value only: a second call of the callback would throw instead of passing
    // unnoticed.
    return [this](Expected<json> r) { promise.set_value(std::move(r)); };
  }
  // Call it once, because get() uses the future up. A timeout or an error outcome is recorded as a
  // test failure and gives null, so a test that expects an error reads `future` directly.
  json reply() {
    if (future.wait_for(kBudget) != std::future_status::ready) {
      ADD_FAILURE() << "the transfer gave no reply";
      return nullptr;
    }
    auto r = future.get();
    if (!r) {
      ADD_FAILURE() << r.error();
      return nullptr;
    }
    return *r;
  }
  // The final count, which only the final event is marked as.
  std::pair<uint64_t, uint64_t> last_event() {
    // Checks that exactly one event is marked as last and that it is the final one. Without events
    // it returns a pair of zeros next to the recorded failure.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(!lasts.empty() && lasts.back());
    EXPECT_EQ(std::count(lasts.begin(), lasts.end(), true), 1);
    return events.empty() ? std::pair<uint64_t, uint64_t>{} : events.back();
  }
};

std::string random_bytes(size_t n) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so a comparison with expected bytes
  // fails for a missing file too.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files in `dir` other than the ones named.
std::vector<std::string> leftovers(const std::string& dir) {
  // Collects the full paths of entries at any depth whose name contains ".vtpart", the mark of a
  // temporary. Links count as well, and the order is whatever the directory gives.
  std::vector<std::string> names;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".vtpart") != std::string::npos) {
      names.push_back(e.path().string());
    }
  }
  return names;
}

MoverSettings settings_for(const Server& s) {
  // The server's own address goes in as the service, so url() with its default host has the API's
  // origin, while another host name does not.
  return {s.service(), "https://vantory.app", nullptr};
}

TEST(Mover, PutsExactlyTheRangeWithAContentLength) {
  TempDir dir;
  const std::string content = random_bytes(700 * 1024);
  std::string file = dir.write("f.bin", content);
  Server server([](const Request&) { return Answer{http(200, "", "ETag: \"abc\"\r\n")}; });
  Mover mover(settings_for(server));
  Watch w;
  PutRequest r;
  r.id = "p1";
  // The other host name makes this a foreign origin, which is why the Authorization header given
  // below must not arrive.
  r.url = server.url("/b/k?partNumber=2", "cdn.localhost");
  r.headers = {{"x-amz-acl", "private"}, {"Authorization", "Bearer t"}, {"Content-Type", "x/y"}};
  r.path = file;
  r.offset = 1000;
  // An odd length from an odd offset: 1000 + 614403 = 615403, well inside the 716800 bytes of the
  // file, so bytes before and after the range would show up if they were sent.
  r.length = 600 * 1024 + 3;
  ASSERT_TRUE(mover.put("main", r, w.progress(), w.done()));
  json reply = w.reply();
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["headers"]["etag"], "\"abc\"");
  EXPECT_EQ(reply["bytes"], *r.length);
  EXPECT_EQ(reply["body"], "");
  EXPECT_EQ(reply["bodyTruncated"], false);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Request& got = reqs[0];
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.target, "/b/k?partNumber=2");
  EXPECT_FALSE(got.has("transfer-encoding"));
  EXPECT_EQ(got.headers.at("content-length"), std::to_string(*r.length));
  // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes.
  EXPECT_TRUE(got.body == content.substr(1000, *r.length));
  EXPECT_EQ(got.headers.at("x-amz-acl"), "private");
  EXPECT_EQ(got.headers.at("content-type"), "x/y");
  // Nothing of the mover's own but the length; no credentials for another origin.
  EXPECT_FALSE(got.has("authorization"));
  EXPECT_FALSE(got.has("accept"));
  EXPECT_FALSE(got.has("expect"));
  EXPECT_EQ(w.last_event(), (std::pair<uint64_t, uint64_t>{*r.length, *r.length}));

  // The whole file when no range is given; POST alike.
  Watch all;
  r.id = "p2";
  r.method = "POST";
  r.offset = 0;
  r.length.reset();
  ASSERT_TRUE(mover.put("main", r, all.progress(), all.done()));
  EXPECT_EQ(all.reply()["bytes"], content.size());
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].headers.at("content-length"), std::to_string(content.size()));
  EXPECT_TRUE(reqs[1].body == content);

  // An empty range still says so.
  Watch empty;
  r.id = "p3";
  r.method = "PUT";
  // A length of 0 differs from no length: it sends no bytes, while the absent one above sent
  // everything to the end of the file.
  r.length = 0;
  ASSERT_TRUE(mover.put("main", r, empty.progress(), empty.done()));
  EXPECT_EQ(empty.reply()["bytes"], 0);
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].headers.at("content-length"), "0");
  EXPECT_FALSE(reqs[2].has("transfer-encoding"));
}

TEST(Mover, PutsAFormAroundTheRange) {
  TempDir dir;
  const std::string content = random_bytes(300 * 1024);
  std::string file = dir.write("f.bin", content);
  Server server([](const Request&) { return Answer{http(201, "{\"data\":{\"id\":1}}")}; });
  Mover mover(settings_for(server));
  Watch w;
  PutRequest r;
  r.id = "form";
  r.url = server.url("/api/upload");
  r.method = "POST";
  // The content type given here has to give way to the multipart one, since the receiver needs the
  // boundary to split the body. The signature header passes because the address is the API's own.
  r.headers = {{"Content-Type", "application/json"}, {"X-VT-Signature", "s"}};
  r.path = file;
  r.offset = 5;
  r.length = 200 * 1024;
  r.form =
      Form{{{"upload_id", "u1"}, {"index", "3"}}, "chunk", "a.bin", "application/octet-stream"};
  ASSERT_TRUE(mover.put("main", r, w.progress(), w.done()));
  json reply = w.reply();
  EXPECT_EQ(reply["status"], 201);
  EXPECT_EQ(reply["body"], "{\"data\":{\"id\":1}}");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Request& got = reqs[0];
  EXPECT_FALSE(got.has("transfer-encoding"));
  EXPECT_EQ(got.headers.at("content-length"), std::to_string(got.body.size()));
  EXPECT_EQ(got.headers.at("x-vt-signature"), "s");  // the API origin
  const std::string& type = got.headers.at("content-type");
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  // Inside the body the boundary is written with two more dashes in front, and the closing one has
  // two after it as well.
  const std::string boundary = "--" + type.substr(type.find('=') + 1);
  const std::string& b = got.body;
  size_t id = b.find("name=\"upload_id\"\r\n\r\nu1\r\n");
  size_t index = b.find("name=\"index\"\r\n\r\n3\r\n");
  size_t part = b.find(
      "name=\"chunk\"; filename=\"a.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n");
  ASSERT_NE(id, std::string::npos) << b.substr(0, 400);
  ASSERT_NE(index, std::string::npos);
  ASSERT_NE(part, std::string::npos);
  EXPECT_LT(id, index);
  EXPECT_LT(index, part);
  // Starts looking at the file part, whose head ends in a blank line, and skips those 4 bytes. The
  // file's range follows directly.
  size_t data = b.find("\r\n\r\n", part) + 4;
  EXPECT_TRUE(b.substr(data, *r.length) == content.substr(5, *r.length));
  // After the range come just a line break and the closing boundary, so extra file bytes or a
  // missing end would both fail.
  EXPECT_EQ(b.substr(data + *r.length), "\r\n" + boundary + "--\r\n");
}

TEST(Mover, PutFailures) {
  TempDir dir;
  std::string file = dir.write("f.bin", "0123456789");
  Server server([](const Request&) { return Answer{http(200, "")}; });
  Mover mover(settings_for(server));
  PutRequest r;
  r.url = server.url("/k");
  r.path = file;

  // A range past the end of the file.
  Watch short_file;
  r.id = "short";
  r.offset = 4;
  // 4 + 7 = 11 exceeds the file's 10 bytes. The transfer is accepted and the failure arrives in
  // its reply, unlike the refusals below, which put returns at once.
  r.length = 7;
  ASSERT_TRUE(mover.put("main", r, short_file.progress(), short_file.done()));
  EXPECT_EQ(
      short_file.reply(),
      (json{{"failure", "file"},
            {"message", "Could not read " + file + ": the file holds 10 bytes, fewer than 11"}}));

  // Refusals: the address, a relative path.
  Watch unused;
  r.id = "x";
  r.url = "http://example.com/k";
  EXPECT_EQ(mover.put("main", r, unused.progress(), unused.done()).error(),
            address_refusal("http://example.com/k"));
  r.url = server.url("/k");
  // A form part's content type is a header line: CR, LF or NUL in it is refused as in a header.
  for (const std::string& type : {std::string("text/plain\r\nX-Injected: 1"), std::string("a\nb"),
                                  std::string("a\0b", 3), std::string("a\rb")}) {
    PutRequest form = r;
    form.method = "POST";
    form.form = Form{{}, "file", "f.bin", type};
    EXPECT_EQ(mover.put("main", form, unused.progress(), unused.done()).error(),
              "Refused to send the form's content type: it holds CR, LF or NUL");
  }
  // Covers the short file too: its size was found wanting before anything was sent.
  EXPECT_TRUE(server.requests().empty());
  r.path = "f.bin";
  Watch relative;
  ASSERT_TRUE(mover.put("main", r, relative.progress(), relative.done()));
  // Here the outcome itself is an error, not a reply with a "failure" field. reply() would count
  // that as a failed test, so the future is read directly.
  auto refused = relative.future.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refused to read f.bin: not an absolute path");

  // Nobody listening.
  Watch network;
  r.path = file;
  r.offset = 0;
  r.length.reset();
  r.id = "net";
  {
    // This server exists just to obtain a port. Its destructor has closed the listener by the time
    // the address is used, so the connection is refused.
    Server gone([](const Request&) { return Answer{}; });
    r.url = gone.url("/k");
  }
  Mover local({"http://localhost:1", "https://vantory.app", nullptr});
  ASSERT_TRUE(local.put("main", r, network.progress(), network.done()));
  json failed = network.reply();
  EXPECT_EQ(failed["failure"], "network");
  EXPECT_EQ(failed["message"], curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

// A download target with an older file in its place.
struct Target {
  // Declared first because the two paths below are built from it. The older file's bytes let a
  // test tell a replaced target from an untouched one.
  TempDir dir;
  std::string folder = dir.path().string();
  std::string target = dir.file("sub/a.bin");
  Target() {
    stdfs::create_directories(dir.file("sub"));
    dir.write("sub/a.bin", "old bytes");
  }
};

TEST(Mover, GetsIntoATemporaryAndRenames) {
  const std::string content = random_bytes(500 * 1024);
  Server server([&](const Request&) { return Answer{http(200, content, "ETag: \"e\"\r\n")}; });
  Mover mover(settings_for(server));
  Target t;
  Watch w;
  GetRequest r;
  r.id = "g";
  r.url = server.url("/o/a.bin");
  // Neither "new" nor "deeper" exists yet, so the download has to create the folders on the way to
  // its target.
  r.target = t.dir.file("sub/new/deeper/a.bin");
  r.folder = t.folder;
  ASSERT_TRUE(mover.get("main", r, w.progress(), w.done()));
  json reply = w.reply();
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["bytes"], content.size());
  EXPECT_EQ(reply["path"], r.target);
  EXPECT_EQ(reply["headers"]["etag"], "\"e\"");
  EXPECT_TRUE(read(r.target) == content);
  EXPECT_EQ(w.last_event(), (std::pair<uint64_t, uint64_t>{content.size(), content.size()}));
  // The file's time and inode, which its rename kept.
  struct stat placed {};
  ASSERT_EQ(::stat(r.target.c_str(), &placed), 0);
  EXPECT_EQ(reply["ino"], placed.st_ino);
  // Milliseconds, with the rest cut off: 5 s and 250999999 ns give 5250. The reply must use the
  // same rounding to compare equal.
  EXPECT_EQ(reply["mtime"],
            int64_t(placed.st_mtim.tv_sec) * 1000 + placed.st_mtim.tv_nsec / 1000000);
  EXPECT_FALSE(reply.contains("sha256"));

  // An existing file is replaced.
  Watch again;
  r.id = "g2";
  r.target = t.target;
  r.method = "POST";
  r.body = "{\"ids\":[1]}";
  ASSERT_TRUE(mover.get("main", r, again.progress(), again.done()));
  EXPECT_EQ(again.reply()["status"], 200);
  EXPECT_TRUE(read(t.target) == content);
  EXPECT_TRUE(leftovers(t.folder).empty());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, "{\"ids\":[1]}");
  // libcurl adds a form content type to a POST body by default. The request set none, so none may
  // go out.
  EXPECT_FALSE(reqs[1].has("content-type"));
}

TEST(Mover, AFailedGetLeavesTheTargetAlone) {
  struct Row {
    const char* name;
    std::string answer;
    const char* failure;  // none: an answer
  } rows[] = {
      {"404", http(404, "<Error>nope</Error>"), nullptr},
      {"cut", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(400, 'x'), "network"},
      {"unannounced 206",
       "HTTP/1.1 206 X\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n12345",
       "network"},
  };
  for (const auto& row : rows) {
    Server server([&](const Request&) { return Answer{row.answer}; });
    Mover mover(settings_for(server));
    Target t;
    Watch w;
    GetRequest r;
    r.id = "g";
    r.url = server.url("/o");
    r.target = t.target;
    r.folder = t.folder;
    ASSERT_TRUE(mover.get("main", r, w.progress(), w.done()));
    json reply = w.reply();
    // A 404 is an answer, not a failure: the reply carries its status and body. The other rows
    // break off or contradict the request. One announces 1000 bytes and sends 400, the other
    // answers with a range that was not asked for.
    if (row.failure) {
      EXPECT_EQ(reply["failure"], row.failure) << row.name << reply.dump();
      EXPECT_FALSE(reply.contains("partial")) << row.name;
    } else {
      // Compares the whole object, so a "path" or "bytes" entry, which would suggest that a file
      // was written, fails as well.
      EXPECT_EQ(reply, (json{{"status", 404},
                             {"headers", {{"connection", "close"}, {"content-length", "19"}}},
                             {"body", "<Error>nope</Error>"},
                             {"bodyTruncated", false}}));
    }
    EXPECT_EQ(read(t.target), "old bytes") << row.name;
    EXPECT_TRUE(leftovers(t.folder).empty()) << row.name;
  }
}

// The flush before the rename, seen through the sync seam: what stands at the
// temporary's name then, and what a cancel or a swapped file do at that moment.
TEST(Mover, TheFlushComesBeforeTheRenameAndOnlyTheWrittenFileIsRenamed) {
  const std::string content = random_bytes(64 * 1024);
  Server server([&](const Request&) { return Answer{http(200, content)}; });
  // The callback below reads this variable by reference, so one mover can run every variant: the
  // test sets it before each download and the flush acts on it.
  enum class During { Nothing, Cancel, SwapInALink, SwapInAFile } during = During::Nothing;
  Target t;
  TempDir elsewhere;
  std::string secret = elsewhere.write("secret", "the user's file");
  std::vector<std::string> seen;  // at the flush: the target's bytes, the temporaries
  std::string swapped_at;         // the temporary's name a swap put something at
  // The callback is part of the settings and so exists before the mover does. The pointer is
  // filled in after construction and before the first download.
  Mover* running = nullptr;
  MoverSettings settings = settings_for(server);
  settings.sync = [&](int fd) {
    // Assigned afresh at each flush, with the target first and the temporaries after it. The test
    // reads it only after the reply, when the callback is done.
    seen = {read(t.target)};
    for (const auto& p : leftovers(t.folder)) seen.push_back(read(p));
    auto names = leftovers(t.folder);
    if (during == During::Cancel) running->cancel("main", "g");
    if ((during == During::SwapInALink || during == During::SwapInAFile) && !names.empty()) {
      swapped_at = names[0];
      // Removing the name does not touch the file the mover holds open. The descriptor still leads
      // to the written bytes while the name now leads to something else, and the mover has to
      // notice that before it renames.
      stdfs::remove(swapped_at);
      if (during == During::SwapInALink) {
        stdfs::create_symlink(secret, swapped_at);
      } else {
        std::ofstream(swapped_at, std::ios::binary) << "planted bytes";
      }
    }
    // The real flush still runs and its result is passed on, so the seam only observes or disturbs
    // and does not replace the step.
    return ::fsync(fd);
  };
  Mover mover(settings);
  running = &mover;
  GetRequest r;
  r.id = "g";
  r.url = server.url("/o");
  r.target = t.target;
  r.folder = t.folder;

  Watch plain;
  ASSERT_TRUE(mover.get("main", r, plain.progress(), plain.done()));
  EXPECT_EQ(plain.reply()["status"], 200);
  // Two entries: the target's bytes and those of a single temporary.
  ASSERT_EQ(seen.size(), 2u) << "one temporary at the flush";
  EXPECT_EQ(seen[0], "old bytes") << "the target is replaced only after the flush";
  EXPECT_TRUE(seen[1] == content) << "every byte is in the temporary when it is flushed";
  EXPECT_TRUE(read(t.target) == content);

  // A cancel during the flush: the target was replaced, and the answer says so.

  t.dir.write("sub/a.bin", "old bytes");
  during = During::Cancel;
  Watch cancelled;
  ASSERT_TRUE(mover.get("main", r, cancelled.progress(), cancelled.done()));
  json reply = cancelled.reply();
  EXPECT_EQ(reply["status"], 200) << reply.dump();
  EXPECT_TRUE(read(t.target) == content);

  // Whatever is swapped in at the temporary's name, a link or a regular file
  // of its own, is neither renamed nor removed: only the file written is.
  struct Row {
    const char* name;
    During swap;
  } rows[] = {{"a link", During::SwapInALink}, {"a regular file", During::SwapInAFile}};
  for (const auto& row : rows) {
    // The downloads before this succeeded and replaced the target, so the old bytes are put back
    // for each row to be able to show that they survive.
    t.dir.write("sub/a.bin", "old bytes");
    during = row.swap;
    swapped_at.clear();
    Watch swapped;
    ASSERT_TRUE(mover.get("main", r, swapped.progress(), swapped.done())) << row.name;
    reply = swapped.reply();
    ASSERT_FALSE(swapped_at.empty()) << row.name << ": a temporary at the flush";
    EXPECT_EQ(reply, (json{{"failure", "file"},
                           {"message", "Could not write " + t.target + ": " + swapped_at +
                                           " is no longer the file being written"}}))
        << row.name;
    EXPECT_EQ(read(t.target), "old bytes") << row.name;
    EXPECT_FALSE(stdfs::is_symlink(t.target)) << row.name;
    EXPECT_EQ(read(secret), "the user's file") << row.name;
    if (row.swap == During::SwapInALink) {
      EXPECT_TRUE(stdfs::is_symlink(swapped_at)) << row.name;
    } else {
      // symlink_status looks at the entry itself. A plain status would follow a link and report
      // the file behind it.
      EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(swapped_at))) << row.name;
      EXPECT_EQ(read(swapped_at), "planted bytes") << row.name;
    }
    EXPECT_EQ(leftovers(t.folder), std::vector<std::string>{swapped_at}) << row.name;
    // Left in place, it would be a second match in the next row, where names[0] could then be the
    // wrong file.
    stdfs::remove(swapped_at);
  }
}

// The temporary is created, never opened over a file that already stands at
// its name: the mover takes another tag, and the file there keeps its bytes.
TEST(Mover, TheTemporaryIsANewFileAndAFileAtItsNameIsLeftAlone) {
  const std::string content = random_bytes(64 * 1024);
  Server server([&](const Request&) { return Answer{http(200, content)}; });
  struct Row {
    const char* name;
    std::vector<std::string> tags;     // the seam's tags in turn, the last one again and again
    std::vector<std::string> planted;  // tags of files at their names before the download
    const char* used;                  // the tag of the temporary written; none: it fails
  } rows[] = {
      {"no file at the first name", {"aaaaaaaa", "bbbbbbbb"}, {}, "aaaaaaaa"},
      {"a file at the first name", {"aaaaaaaa", "bbbbbbbb"}, {"aaaaaaaa"}, "bbbbbbbb"},
      {"a file at every name tried", {"aaaaaaaa"}, {"aaaaaaaa"}, nullptr},
  };
  for (const auto& row : rows) {
    Target t;
    auto temporary = [&](const std::string& tag) {
      return t.dir.file("sub/" + temporary_name("a.bin", tag));
    };
    std::vector<std::string> planted;
    for (const auto& tag : row.planted) {
      planted.push_back(t.dir.write("sub/" + temporary_name("a.bin", tag), "someone's bytes"));
    }
    size_t handed = 0;                            // tags the seam gave
    std::map<std::string, std::string> at_flush;  // the temporaries' names and bytes
    MoverSettings settings = settings_for(server);
    // Hands out the tags in turn and repeats the last. With two tags the calls give the first, the
    // second, then the second again, while `handed` counts every call.
    settings.tag = [&] { return row.tags[std::min(handed++, row.tags.size() - 1)]; };
    settings.sync = [&](int fd) {
      for (const auto& p : leftovers(t.folder)) at_flush[p] = read(p);
      return ::fsync(fd);
    };
    Mover mover(settings);
    Watch w;
    GetRequest r;
    r.id = "g";
    r.url = server.url("/o");
    r.target = t.target;
    r.folder = t.folder;
    ASSERT_TRUE(mover.get("main", r, w.progress(), w.done())) << row.name;
    json reply = w.reply();
    if (row.used) {
      EXPECT_EQ(reply["status"], 200) << row.name << reply.dump();
      // One tag per occupied name and one more for the name that was free: 0 + 1 in the first row,
      // 1 + 1 in the second.
      EXPECT_EQ(handed, row.planted.size() + 1) << row.name;
      // At the flush the folder holds the new temporary with all its bytes and the planted file
      // unchanged.
      std::map<std::string, std::string> expected{{temporary(row.used), content}};
      for (const auto& p : planted) expected[p] = "someone's bytes";
      EXPECT_TRUE(at_flush == expected) << row.name;
      EXPECT_TRUE(read(t.target) == content) << row.name;
    } else {
      EXPECT_EQ(reply, (json{{"failure", "file"},
                             {"message", "Could not write " + temporary(row.tags.back()) + ": " +
                                             os::error_text(EEXIST)}}))
          << row.name;
      EXPECT_GT(handed, 1u) << row.name << ": tried again";
      // No temporary could be created, so the transfer ended before any flush.
      EXPECT_TRUE(at_flush.empty()) << row.name;
      EXPECT_TRUE(read(t.target) == "old bytes") << row.name;
    }
    for (const auto& p : planted) EXPECT_EQ(read(p), "someone's bytes") << row.name;
    // Only planted files may remain: the mover removes or renames its own temporary and does not
    // clean up files it did not create.
    EXPECT_EQ(leftovers(t.folder), planted) << row.name;
  }
}

TEST(Mover, TheLongestTargetNameDownloads) {
  Server server([&](const Request&) { return Answer{http(200, "bytes")}; });
  Mover mover(settings_for(server));
  Target t;
  Watch w;
  GetRequest r;
  r.id = "long";
  r.url = server.url("/o");
  // 255 bytes is the usual limit for one file name on Linux. A temporary name that simply added a
  // tag to it would be too long to create.
  r.target = t.dir.file("sub/" + std::string(255, 'n'));
  r.folder = t.folder;
  ASSERT_TRUE(mover.get("main", r, w.progress(), w.done()));
  EXPECT_EQ(w.reply()["status"], 200);
  EXPECT_EQ(read(r.target), "bytes");
}

TEST(Mover, AKeptPartialResumes) {
  const std::string content = random_bytes(64 * 1024);
  // The first answer announces 65536 bytes and sends 20000, then the connection closes, which
  // leaves a partial file of known size.
  const size_t cut = 20000;
  Server server([&](const Request& r) {
    auto range = r.headers.find("range");
    if (r.target == "/other") return Answer{http(200, "fresh")};  // ranges not served
    if (range == r.headers.end()) {
      return Answer{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
                    "\r\n\r\n" + content.substr(0, cut)};
    }
    // The resume must ask for everything from the first missing byte, here "bytes=20000-". The
    // answer then covers 20000-65535/65536.
    EXPECT_EQ(range->second, "bytes=" + std::to_string(cut) + "-");
    return Answer{http(206, content.substr(cut),
                       "Content-Range: bytes " + std::to_string(cut) + "-" +
                           std::to_string(content.size() - 1) + "/" +
                           std::to_string(content.size()) + "\r\n")};
  });
  Mover mover(settings_for(server));
  Target t;
  Watch first;
  GetRequest r;
  r.id = "g";
  r.url = server.url("/o");
  r.target = t.target;
  r.folder = t.folder;
  r.keep_partial = true;
  ASSERT_TRUE(mover.get("main", r, first.progress(), first.done()));
  json cut_reply = first.reply();
  EXPECT_EQ(cut_reply["failure"], "network");
  ASSERT_TRUE(cut_reply.contains("partial")) << cut_reply.dump();
  std::string temporary = cut_reply["partial"]["temporary"];
  EXPECT_EQ(cut_reply["partial"]["bytes"], cut);
  EXPECT_TRUE(is_temporary_of(stdfs::path(temporary).filename().string(), "a.bin")) << temporary;
  // In the same folder as the target, so the final rename stays within one filesystem and replaces
  // the file in a single step.
  EXPECT_EQ(stdfs::path(temporary).parent_path(), stdfs::path(t.target).parent_path());
  EXPECT_EQ(read(t.target), "old bytes");

  // Some bytes past the offset were kept: they are written over.
  { std::ofstream(temporary, std::ios::app) << "stale"; }
  EXPECT_FALSE(cut_reply.contains("sha256"));
  Watch rest;
  r.id = "g2";
  // Resumes at 20000 although the file is now five bytes longer. The offset given decides, not the
  // size found on disk.
  r.resume = GetRequest::Resume{temporary, cut};
  r.digest = true;
  ASSERT_TRUE(mover.get("main", r, rest.progress(), rest.done()));
  json done = rest.reply();
  EXPECT_EQ(done["status"], 206);
  // Counts the whole file, the 20000 kept bytes and the 45536 fetched now, not just what this
  // answer brought.
  EXPECT_EQ(done["bytes"], content.size());
  // The digest is of the whole file: the kept bytes, then the answer's (not what was past them).
  Sha256 whole;
  whole.update(content.data(), content.size());
  EXPECT_EQ(done["sha256"], whole.hex());
  EXPECT_TRUE(read(t.target) == content);
  EXPECT_FALSE(stdfs::exists(temporary));
  EXPECT_EQ(rest.last_event(), (std::pair<uint64_t, uint64_t>{content.size(), content.size()}));

  // A 200 to a resume starts the file over.
  Watch cut_again, over;
  // Makes a second partial for the case of a server that ignores ranges, since the first was
  // renamed away.
  r.id = "g3";
  r.resume.reset();
  ASSERT_TRUE(mover.get("main", r, cut_again.progress(), cut_again.done()));
  temporary = cut_again.reply()["partial"]["temporary"];
  r.id = "g4";
  r.url = server.url("/other");
  r.resume = GetRequest::Resume{temporary, cut};
  ASSERT_TRUE(mover.get("main", r, over.progress(), over.done()));
  json fresh = over.reply();
  // Five bytes in all. Had the kept 20000 stayed in the file, the count and the content would both
  // be longer.
  EXPECT_EQ(fresh["bytes"], 5);
  EXPECT_EQ(fresh["sha256"], "d098ab5e44b9aabb755f76d806598f43573c662b35e4a2eab1e312ec9ad195e2");
  EXPECT_EQ(read(t.target), "fresh");
  EXPECT_TRUE(leftovers(t.folder).empty());
}

TEST(Mover, CancelStopsARunningTransferAndClosesItsConnection) {
  TempDir dir;
  std::string file = dir.write("f.bin", random_bytes(128 * 1024));
  struct Row {
    const char* name;
    bool put;
  } rows[] = {{"put", true}, {"get", false}};
  for (const auto& row : rows) {
    // The put stalls before reading the body; the get after 10 of 1000 bytes.
    Server server(
        [](const Request&) {
          // Announces 1000 bytes, sends 10 and stalls, so the download waits for the rest until it
          // is cancelled. The upload row does not get here, because its server stalls before
          // calling the handler.
          return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789", true};
        },
        row.put);
    Mover mover(settings_for(server));
    Target t;
    Watch w;
    if (row.put) {
      PutRequest r;
      r.id = "t";
      r.url = server.url("/k");
      r.path = file;
      ASSERT_TRUE(mover.put("main", r, w.progress(), w.done()));
    } else {
      GetRequest r;
      r.id = "t";
      r.url = server.url("/o");
      r.target = t.target;
      r.folder = t.folder;
      ASSERT_TRUE(mover.get("main", r, w.progress(), w.done()));
    }
    // Ensures that the request has reached the server, so the cancel meets a running transfer and
    // not one still waiting to start.
    ASSERT_TRUE(server.wait_stalled()) << row.name;
    Watch dup;
    PutRequest again;
    again.id = "t";
    again.url = server.url("/k");
    again.path = file;
    // Ids are shared by all kinds of transfer in a window: in the second row a put is refused
    // because a get holds the id.
    EXPECT_EQ(mover.put("main", again, dup.progress(), dup.done()).error(),
              "A transfer with the id t is already running");
    EXPECT_FALSE(mover.cancel("tray", "t")) << "another window's transfer";
    EXPECT_FALSE(mover.cancel("main", "other"));
    EXPECT_TRUE(mover.cancel("main", "t"));
    EXPECT_EQ(w.reply(), (json{{"failure", "cancelled"}, {"message", "Transfer cancelled"}}))
        << row.name;
    // The reply alone would not show that the connection was dropped. The server confirms that it
    // saw the client close.
    EXPECT_TRUE(server.wait_closed(1)) << row.name;
    // An id stops being known once its transfer has given its reply, so a late cancel finds
    // nothing to stop.
    EXPECT_FALSE(mover.cancel("main", "t")) << "over";
    EXPECT_EQ(read(t.target), "old bytes");
    EXPECT_TRUE(leftovers(t.folder).empty());
  }
}

TEST(Mover, SendsThePagesTextAndAnswersWhole) {
  // Past the bound of put's and get's answers, within send's.
  const std::string big(kMaxAnswerBody + 10, 'x');
  Server server([&](const Request& r) {
    if (r.target == "/big") return kept_open(200, big);
    if (r.target == "/missing") return kept_open(404, "{\"message\":\"Not found\"}");
    return kept_open(201, "{\"method\":\"" + r.method + "\"}");
  });
  Mover mover(settings_for(server));
  int next = 0;
  auto send = [&](std::string method, std::optional<std::string> body,
                  std::string path = "/api/x") {
    Watch w;
    SendRequest r;
    r.id = "s" + std::to_string(++next);
    r.url = server.url(path);
    r.method = std::move(method);
    r.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
    r.body = std::move(body);
    EXPECT_TRUE(mover.send("main", r, w.done()));
    return w.reply();
  };
  const std::string text = "{\"name\":\"a \\u00e9 b\",\"n\":1}";
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string content_length;  // "" for none
  };
  // Without a body, POST and PATCH still announce a length of 0, while GET and DELETE send no
  // length at all.
  const Case cases[] = {
      {"POST", text, std::to_string(text.size())},
      {"GET", std::nullopt, ""},
      {"PUT", text, std::to_string(text.size())},
      {"PATCH", std::nullopt, "0"},
      {"DELETE", text, std::to_string(text.size())},
      {"DELETE", std::nullopt, ""},
      {"POST", std::nullopt, "0"},
  };
  for (const auto& c : cases) {
    json reply = send(c.method, c.body);
    EXPECT_EQ(reply["status"], 201) << c.method;
    EXPECT_EQ(reply["bodyTruncated"], false) << c.method;
    EXPECT_EQ(reply["body"], "{\"method\":\"" + c.method + "\"}");
    const Request got = server.requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.body.value_or("")) << c.method;
    EXPECT_EQ(got.has("content-length") ? got.headers.at("content-length") : "", c.content_length)
        << c.method;
    // The page's headers and nothing of libcurl's choosing; all on one kept connection.
    EXPECT_EQ(got.headers.at("authorization"), "Bearer t");
    EXPECT_EQ(got.headers.at("content-type"), "application/json");
    EXPECT_FALSE(got.has("expect"));
    // Each answer keeps the connection open and the requests run one at a time, so a second
    // connection would mean that reuse failed.
    EXPECT_EQ(got.connection, 1) << c.method;
  }

  // Any status is an answer, with its body.
  json missing = send("GET", std::nullopt, "/missing");
  EXPECT_EQ(missing["status"], 404);
  EXPECT_EQ(missing["body"], "{\"message\":\"Not found\"}");

  // The page's data comes whole.
  json whole = send("GET", std::nullopt, "/big");
  // The body is 10 bytes longer than kMaxAnswerBody, so a send that applied the bound of put and
  // get would cut it and set bodyTruncated.
  EXPECT_EQ(whole["status"], 200);
  EXPECT_EQ(whole["bodyTruncated"], false);
  EXPECT_TRUE(whole["body"] == big);

  // Refused before anything goes out: another method, a GET with a body, an address.
  const size_t sent = server.requests().size();
  Watch unused;
  SendRequest r;
  r.id = "refused";
  r.url = server.url("/api/x");
  r.method = "TRACE";
  EXPECT_EQ(mover.send("main", r, unused.done()).error(),
            "Refused the method TRACE: send sends GET, POST, PUT, PATCH or DELETE");
  // Methods are matched by case, so the lower-case name is refused like an unknown one.
  r.method = "get";
  EXPECT_FALSE(mover.send("main", r, unused.done()));
  r.method = "GET";
  r.body = "{}";
  EXPECT_EQ(mover.send("main", r, unused.done()).error(), "Refused a GET with a body");
  r.method = "POST";
  r.url = "http://example.com/api/x";
  EXPECT_EQ(mover.send("main", r, unused.done()).error(),
            address_refusal("http://example.com/api/x"));
  // None of the refused requests may have reached the server, so the count is still the one taken
  // before them.
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(Mover, ReusesConnectionsPerOriginAndNothingOfOneRequestReachesTheNext) {
  TempDir dir;
  std::string file = dir.write("f.bin", "0123456789");
  Server server([](const Request& r) {
    return r.target == "/close" ? Answer{http(200, "")} : kept_open(200, "ok");
  });
  Mover mover(settings_for(server));
  Target t;
  int next = 0;
  auto put = [&](const std::string& url, Headers headers, std::string method = "PUT",
                 std::optional<Form> form = {}) {
    Watch w;
    PutRequest r;
    r.id = "p" + std::to_string(++next);
    r.url = url;
    r.method = std::move(method);
    r.headers = std::move(headers);
    r.path = file;
    r.form = std::move(form);
    EXPECT_TRUE(mover.put("main", r, w.progress(), w.done()));
    return w.reply();
  };
  auto get = [&](const std::string& url, std::optional<std::string> body = {}) {
    Watch w;
    GetRequest r;
    r.id = "g" + std::to_string(++next);
    r.url = url;
    // A get that carries a body is sent as a POST, the way the ids of a download are handed over.
    if (body) r.method = "POST";
    r.body = std::move(body);
    r.target = t.target;
    r.folder = t.folder;
    EXPECT_TRUE(mover.get("main", r, w.progress(), w.done()));
    return w.reply();
  };
  // Same server and port under two host names, hence two origins that must not share a connection.
  const std::string api = server.url("/api"), cdn = server.url("/cdn", "cdn.localhost");

  // One after another, each on the first connection to its origin, with only its own
  // method, headers and body.
  EXPECT_EQ(put(api, {{"Authorization", "Bearer t"}, {"X-One", "1"}}, "PUT",
                Form{{{"a", "1"}}, "file", "f.bin", "text/plain"})["status"],
            200);
  EXPECT_EQ(get(api)["status"], 200);
  EXPECT_EQ(get(api, "{\"ids\":[1]}")["status"], 200);
  EXPECT_EQ(put(api, {{"X-Two", "2"}})["status"], 200);
  EXPECT_EQ(put(cdn, {})["status"], 200);
  EXPECT_EQ(put(api, {}, "POST")["status"], 200);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 6u);
  struct Seen {
    std::string method;
    int connection;
    std::vector<std::string> headers;  // of those looked for: authorization, x-one, x-two,
                                       // content-type, range, content-length
  };
  // Each row lists what its own request set and nothing left over from the one before on the same
  // handle. The form's content type must not show up in the GET after it. The fifth request goes
  // to the other host and opens connection 2, and the sixth is back on 1.
  const Seen expected[] = {
      {"PUT", 1, {"authorization", "x-one", "content-type", "content-length"}},
      {"GET", 1, {}},
      {"POST", 1, {"content-length"}},
      {"PUT", 1, {"x-two", "content-length"}},
      {"PUT", 2, {"content-length"}},
      {"POST", 1, {"content-length"}},
  };
  const char* watched[] = {"authorization", "x-one", "x-two",
                           "content-type",  "range", "content-length"};
  for (size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, expected[i].method) << i;
    EXPECT_EQ(reqs[i].connection, expected[i].connection) << i;
    std::vector<std::string> present;
    for (const char* name : watched) {
      if (reqs[i].has(name)) present.push_back(name);
    }
    EXPECT_EQ(present, expected[i].headers) << i;
  }
  EXPECT_EQ(reqs[2].body, "{\"ids\":[1]}");
  EXPECT_EQ(reqs[3].body, "0123456789");

  // A connection the server closed is not used again.
  EXPECT_EQ(put(server.url("/close"), {})["status"], 200);
  EXPECT_EQ(put(api, {})["status"], 200);
  reqs = server.requests();
  // Connections 1 and 2 were in use so far. The server closed the first after answering /close, so
  // the next request to that origin needs a new, higher number.
  EXPECT_GT(reqs.back().connection, 2);

  // Several at once take handles of their own; later ones find them again.
  std::vector<std::unique_ptr<Watch>> watches;
  // Started without waiting, so the four may overlap. The watches are held by pointer because
  // their callbacks keep the address, which must survive growth of the vector.
  for (int i = 0; i < 4; ++i) {
    watches.push_back(std::make_unique<Watch>());
    PutRequest r;
    r.id = "c" + std::to_string(i);
    r.url = api;
    r.path = file;
    ASSERT_TRUE(mover.put("main", r, watches.back()->progress(), watches.back()->done()));
  }
  for (auto& w : watches) EXPECT_EQ(w->reply()["status"], 200);
  int opened = 0;
  // The highest number so far is the count of connections opened. The four requests after it run
  // one by one and must stay at or below it, which shows that idle connections are found again.
  for (const auto& r : server.requests()) opened = std::max(opened, r.connection);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(put(api, {})["status"], 200);
  reqs = server.requests();
  for (size_t i = reqs.size() - 4; i < reqs.size(); ++i) EXPECT_LE(reqs[i].connection, opened);
}

}  // namespace
}  // namespace vantory::transfers
