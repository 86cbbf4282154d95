#include "tarvo_sidecar/supervisor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace vantory {
namespace {

namespace fs = std::filesystem;

TEST(Supervisor, PortAndToken) {
  uint16_t port = choose_daemon_port();
  EXPECT_NE(port, 0);
  std::string a = make_daemon_token().value(), b = make_daemon_token().value();
  EXPECT_NE(a, b) << "random, not time-based";
  EXPECT_TRUE(std::regex_match(a, std::regex("vantory-tarvo[0-9a-f]{32}"))) << a;
  EXPECT_EQ(make_daemon_token([](unsigned char*, size_t) { return false; }), std::nullopt)
      << "no fixed token when the random source fails";
}

TEST(Supervisor, ScriptSearchPrefersTheWorkingDirectory) {
  fs::path dir = fs::temp_directory_path() / ("vt-script-" + std::to_string(::getpid()));
  fs::create_directories(dir / "work/tarvo-daemon");
  fs::create_directories(dir / "tarvo-daemon");
  std::ofstream(dir / "work/tarvo-daemon/app.py") << "";
  std::ofstream(dir / "tarvo-daemon/app.py") << "";
  fs::path old = fs::current_path();
  fs::current_path(dir / "work");
  auto found = find_daemon_script();
  fs::current_path(dir / "work/tarvo-daemon");  // only ../tarvo-daemon/app.py matches here
  auto parent = find_daemon_script();
  fs::current_path(old);
  ASSERT_TRUE(found && parent);
  EXPECT_EQ(*found, fs::canonical(dir / "work/tarvo-daemon/app.py").string());
  EXPECT_EQ(*parent, fs::canonical(dir / "work/tarvo-daemon/app.py").string());
  fs::remove_all(dir);
}

// A tiny HTTP server that answers 503 to the first `unavailable` requests, then 200.
class FlakyHealth {
 public:
  explicit FlakyHealth(int unavailable) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this, unavailable] {
      while (!stop_) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) break;
        char buf[1024];
        (void)!::read(c, buf, sizeof buf);
        bool ready = requests++ >= unavailable;
        const char* reply = ready ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                  : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
        (void)!::write(c, reply, std::strlen(reply));
        ::close(c);
      }
    });
  }
  ~FlakyHealth() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port = 0;
  std::atomic<int> requests{0};

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Supervisor, HealthCheckWaitsThroughUnavailableAnswers) {
  FlakyHealth server(3);
  auto state = std::make_shared<TarvoState>();
  ::testing::internal::CaptureStderr();
  wait_for_daemon_health(state, server.port);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(err, m,
                        std::regex("\\[Tarvo\\] Daemon ready and healthy on port " +
                                   std::to_string(server.port) + " in (\\d+\\.\\d\\d)s!\n")))
      << err;
  EXPECT_EQ(server.requests.load(), 4) << "three unavailable answers, then the healthy one";
  EXPECT_GT(std::stod(m[1]), 0.0);
  EXPECT_TRUE(state->daemon.is_running);
}

}  // namespace
}  // namespace vantory
