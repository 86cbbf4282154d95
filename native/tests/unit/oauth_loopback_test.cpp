/*
 * Tests the receiving end of an OAuth redirect, first the pure parsing and response text, then the
 * whole exchange over real loopback sockets. In the socket tests, prepare opens a listener and
 * stores its session in the global OAUTH_LOOPBACK_SESSION, a wait on another thread takes the
 * session out, and a simulated browser connects and reads the answer. The order matters, because a
 * wait that finds the slot empty fails at once. Since the slot is shared by the whole process, the
 * fixture empties it after each test that uses it.
 */
#include "oauth_loopback/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "command_support.h"
#include "lib/core/panic.h"

namespace vantory::oauth {
namespace {

using namespace std::chrono_literals;
using testing_support::error_of;
using testing_support::invoke;

// The same text is expected for a wrong state, a missing state and an empty expected state.
const char* kCsrf = "Invalid OAuth state: possible CSRF or expired session";

TEST(CallbackParsing, QueryValues) {
  struct Row {
    const char* request;
    std::optional<std::string> code, state, error;
  };
  // An absent key gives nullopt, while a bare key or "code=" gives an empty string. Keys are
  // case-sensitive, the last duplicate wins, and a pair is split at its first '=', so "state=a=b"
  // yields "a=b". Parsing stops at the end of the first line.
  const Row rows[] = {
      {"GET /cb?code=abc&state=s1 HTTP/1.1\r\nHost: x\r\n\r\n", "abc", "s1", {}},
      {"GET /?code=a%2Bb+c&state=s HTTP/1.1\r\n", "a+b c", "s", {}},
      {"GET /?code=%zz&error=%4 HTTP/1.1\r\n", "%zz", {}, "%4"},
      {"GET /?code=%e2%9c%93%FF HTTP/1.1", "\u2713\uFFFD", {}, {}},
      {"GET /?state=first&state=second HTTP/1.1\r\n", {}, "second", {}},
      {"GET /?Code=x&STATE=y&error=access_denied HTTP/1.1\r\n", {}, {}, "access_denied"},
      {"GET /?state&code= HTTP/1.1\r\n", "", "", {}},
      {"GET /any/path?x=1&&state=a=b HTTP/1.1\r\n", {}, "a=b", {}},
      {"GET /cb HTTP/1.1\r\n", {}, {}, {}},
      {"GET\r\n", {}, {}, {}},
      {"", {}, {}, {}},
      {"  POST \t /?state=s   HTTP/1.0", {}, "s", {}},
      {"GET /?state=line1\nGET /?code=second-line HTTP/1.1", {}, "line1", {}},
      {"GET /?state=\xFF\xFE HTTP/1.1", {}, "\uFFFD\uFFFD", {}},
  };
  for (const auto& row : rows) {
    OAuthCallbackResult r = parse_callback_request(row.request);
    EXPECT_EQ(r.code, row.code) << row.request;
    EXPECT_EQ(r.state, row.state) << row.request;
    EXPECT_EQ(r.error, row.error) << row.request;
  }
}

TEST(CallbackParsing, PercentDecoding) {
  // A malformed escape stays as written, and the second % in "%%41" does not start a new one.
  // Bytes that are not valid UTF-8 become U+FFFD: a cut-off sequence such as %E2%82 gives one, but
  // the encoded surrogate %ED%A0%80 gives one per byte.
  const std::pair<const char*, const char*> rows[] = {
      {"a%2Bb+c", "a+b c"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%", "%"},
      {"%%41", "%%41"},
      {"%41%4a", "AJ"},
      {"%C3%A9", "é"},
      {"%C3", "\uFFFD"},
      {"%E2%82", "\uFFFD"},
      {"%F0%9F%98%80", "😀"},
      {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(CallbackParsing, ResultKeysComeInOrder) {
  // Comparing the dumped text pins the key order, and shows that a missing value is written as
  // null and not left out.
  EXPECT_EQ(to_json({"c", "s", std::nullopt}).dump(), R"({"code":"c","state":"s","error":null})");
}

TEST(CallbackResponses, RejectionIsExactlyTheFixedText) {
  EXPECT_EQ(std::string(kRejectResponse),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: "
            "close\r\n\r\nInvalid OAuth state");
  // That is 73 bytes of head, blank line included, plus 19 of body. There is no Content-Length, so
  // the client learns where the body ends from the connection closing.
  EXPECT_EQ(std::string(kRejectResponse).size(), 92u);
}

TEST(CallbackResponses, AcceptedPagesDeclareTheirLength) {
  for (bool failed : {false, true}) {
    std::string r = accepted_response(failed);
    size_t split = r.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    // Adding 2 keeps the line ending of the last header and adding 4 skips the whole separator, so
    // head and body together lack only the blank line.
    std::string head = r.substr(0, split + 2);
    std::string body = r.substr(split + 4);
    // Content-Length counts bytes, as body.size() does; the mark before the heading takes three
    // bytes in UTF-8.
    EXPECT_EQ(head,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n");
    EXPECT_EQ(body.rfind("<!DOCTYPE html>", 0), 0u);
    const char* heading = failed ? "Authentication Failed" : "Authentication Complete";
    EXPECT_NE(body.find(std::string("<title>") + heading + "</title>"), std::string::npos);
    EXPECT_NE(body.find(std::string(failed ? "\u2715 " : "\u2713 ") + heading), std::string::npos);
    EXPECT_NE(body.find(failed ? "#f43f5e" : "#38bdf8"), std::string::npos);
  }
}

// A browser: connects, sends `request` (unless empty), reads the answer to its end.
std::string browse(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<refused>";
  }
  // MSG_NOSIGNAL makes a send to a closed connection return an error; without it SIGPIPE would end
  // the whole test process.
  if (!request.empty()) (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // The loop ends on 0, when the server closes, or on -1 for an error, so an answer is complete
  // only once the server has closed its side.
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

// The probe makes a real connection, which would use up the single one a wait serves, so the tests
// call it only on ports that should already be closed.
bool accepts_connections(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class Loopback : public ::testing::Test {
 protected:
  void TearDown() override {
    // Poison must go first, because cancelling fails on a poisoned lock and would leave the
    // session behind for the next test.
    OAUTH_LOOPBACK_SESSION.mutex.clear_poison();
    (void)cancel_oauth_loopback();
  }
  // A failure is recorded but does not stop the test; the caller then gets port 0.
  static uint16_t prepare(const std::string& state) {
    auto port = prepare_oauth_loopback(state);
    EXPECT_TRUE(port.ok()) << port.error();
    return port.ok() ? *port : 0;
  }
  // std::launch::async forces a separate thread. A deferred wait would start only at get(), while
  // the test is still stuck in browse waiting for an answer. The future's destructor also blocks
  // until the wait ends, so a test that leaves early cannot leave it running.
  static std::future<Expected<OAuthCallbackResult>> wait(WaitLimits limits = {}) {
    return std::async(std::launch::async,
                      [limits] { return wait_for_oauth_callback_blocking(limits); });
  }
};

TEST_F(Loopback, CallbacksAndTheirAnswers) {
  struct Row {
    const char* expected_state;
    const char* request;
    const char* error;  // nullptr: accepted
    const char* page;   // heading of the page, or the rejection
  };
  // Acceptance depends on the state alone: a request with neither code nor error still succeeds.
  // An empty expected state matches nothing, not even "state=".
  const Row rows[] = {
      {"s1", "GET /cb?code=c%2F1&state=s1 HTTP/1.1\r\n\r\n", nullptr, "Authentication Complete"},
      {"s1", "GET /cb?error=access_denied&state=s1 HTTP/1.1\r\n\r\n", nullptr,
       "Authentication Failed"},
      {"s1", "GET /cb?state=s1 HTTP/1.1\r\n\r\n", nullptr, "Authentication Complete"},
      {"s1", "GET /cb?code=c&state=other HTTP/1.1\r\n\r\n", kCsrf, kRejectResponse},
      {"s1", "GET /cb?code=c HTTP/1.1\r\n\r\n", kCsrf, kRejectResponse},
      {"", "GET /cb?code=c&state= HTTP/1.1\r\n\r\n", kCsrf, kRejectResponse},
      {"", "GET /cb?code=c HTTP/1.1\r\n\r\n", kCsrf, kRejectResponse},
  };
  for (const auto& row : rows) {
    uint16_t port = prepare(row.expected_state);
    // The port is open as soon as prepare returns, so browse may connect before the waiting thread
    // gets to run.
    auto waiting = wait();
    std::string answer = browse(port, row.request);
    auto result = waiting.get();
    if (row.error) {
      ASSERT_FALSE(result.ok()) << row.request;
      EXPECT_EQ(result.error(), row.error);
      EXPECT_EQ(answer, row.page);
    } else {
      ASSERT_TRUE(result.ok()) << row.request << ": " << result.error();
      EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
      EXPECT_NE(answer.find(row.page), std::string::npos) << row.request;
      EXPECT_EQ(result->state, "s1");
    }
    EXPECT_FALSE(accepts_connections(port)) << "the listener is closed after one connection";
  }
}

TEST_F(Loopback, SecondPrepareClosesTheFirstListener) {
  uint16_t first = prepare("a");
  // The new session replaces the old one in the slot, so from here only the second port and state
  // "b" count.
  uint16_t second = prepare("b");
  EXPECT_FALSE(accepts_connections(first));
  auto waiting = wait();
  browse(second, "GET /?code=x&state=b HTTP/1.1\r\n\r\n");
  auto result = waiting.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->code, "x");
}

TEST_F(Loopback, CancelDropsAPreparedSessionButNotAWaitInProgress) {
  uint16_t port = prepare("s");
  EXPECT_TRUE(cancel_oauth_loopback().ok());
  EXPECT_FALSE(accepts_connections(port));
  EXPECT_EQ(wait_for_oauth_callback_blocking().error(), "No active OAuth loopback session found");
  EXPECT_TRUE(cancel_oauth_loopback().ok()) << "an empty slot";

  port = prepare("s");
  auto waiting = wait();
  // Gives the waiting thread up to about a second (200 rounds of 5 ms) to take the session.
  // Cancelling earlier would drop the session and make the wait fail.
  for (int i = 0; i < 200; ++i) {
    {
      // The inner block releases the mutex before the sleep, so that the waiting thread can lock
      // it.
      std::lock_guard lock(OAUTH_LOOPBACK_SESSION.mutex);
      if (!OAUTH_LOOPBACK_SESSION.session) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(cancel_oauth_loopback().ok());
  browse(port, "GET /?code=late&state=s HTTP/1.1\r\n\r\n");
  auto result = waiting.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->code, "late");
}

TEST_F(Loopback, TimeOutsEndTheWait) {
  WaitLimits quick{150ms, 10ms, 150ms};
  prepare("s");
  EXPECT_EQ(wait_for_oauth_callback_blocking(quick).error(),
            "OAuth sign-in timed out. Please try again.");

  uint16_t port = prepare("s");
  auto waiting = wait(quick);
  // This client connects and then stays silent, so the wait gets past accepting and times out on
  // the read. The socket must stay open until the result is in, since closing it would end the
  // read early.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Error 11 is EAGAIN on Linux, here the sign of a read that ran out of time.
  EXPECT_EQ(waiting.get().error(),
            "Failed to read HTTP request: Resource temporarily unavailable (os error 11)");
  ::close(fd);
  EXPECT_FALSE(accepts_connections(port)) << "no second connection is served";
}

TEST_F(Loopback, PoisonedSlotFailsEveryCommand) {
  prepare("kept");
  // The panic unwinds through the lock_guard, which releases the mutex in a poisoned state. It has
  // to be caught inside the thread, because an exception leaving a thread function calls
  // std::terminate.
  std::thread([] {
    try {
      std::lock_guard lock(OAUTH_LOOPBACK_SESSION.mutex);
      panic("failed inside");
    } catch (const Panic&) {
      // Expected: the failure while holding is what poisons the lock.
    }
  }).join();
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(error_of(invoke("prepare_oauth_loopback", {{"state", "new"}})), poisoned);
  EXPECT_EQ(error_of(invoke("cancel_oauth_loopback", json::object())), poisoned);
  EXPECT_EQ(error_of(invoke("wait_for_oauth_callback", json::object())), poisoned);
  OAUTH_LOOPBACK_SESSION.mutex.clear_poison();
  // This guard is gone before TearDown runs, which needs the same mutex to cancel.
  std::lock_guard lock(OAUTH_LOOPBACK_SESSION.mutex);
  ASSERT_TRUE(OAUTH_LOOPBACK_SESSION.session);
  EXPECT_EQ(OAUTH_LOOPBACK_SESSION.session->expected_state, "kept") << "the slot is unchanged";
}

TEST_F(Loopback, CommandsThroughTheDispatcher) {
  // The unknown "extra" argument is ignored and does not fail the command.
  Reply prepared = invoke("prepare_oauth_loopback", {{"state", "st"}, {"extra", 1}});
  ASSERT_EQ(error_of(prepared), "<ok>");
  ASSERT_TRUE(prepared.value.is_number_unsigned());
  uint16_t port = prepared.value.get<uint16_t>();
  auto reply = std::async(std::launch::async,
                          [] { return invoke("wait_for_oauth_callback", json::object()); });
  std::string page = browse(port, "GET /done?state=st&code=4%2F0Ab HTTP/1.1\r\n\r\n");
  Reply r = reply.get();
  ASSERT_EQ(error_of(r), "<ok>");
  EXPECT_EQ(r.value, json::parse(R"({"code":"4/0Ab","state":"st","error":null})"));
  EXPECT_NE(page.find("Authentication Complete"), std::string::npos);
  // The wait has already taken the session, so this cancels an empty slot and still succeeds, with
  // null as its value.
  EXPECT_TRUE(invoke("cancel_oauth_loopback", json::object()).value.is_null());
}

}  // namespace
}  // namespace vantory::oauth
