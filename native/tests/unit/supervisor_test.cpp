/*
 * Runs the supervisor against real child processes: small Python scripts that record in their work
 * folder how they were started or stopped. launch_tarvo_daemon leaves a TarvoState in the app,
 * from which the tests read child, port, token and work folder under its mutex before waiting for
 * the script's files. Further tests check the search for the daemon script and the privacy of the
 * work folder. The health check runs against a local HTTP server with a fixed number of refusals,
 * and ends early once the state it watches is released.
 */
#include "tarvo_sidecar/supervisor.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "command_support.h"
#include "lib/core/build_settings.h"
#include "lib/core/config.h"
#include "lib/core/headless_app.h"

namespace vantory {
namespace {

namespace fs = std::filesystem;

// Python may take long to start on a busy machine.
constexpr auto kStartBudget = std::chrono::seconds(60);

// Polls `holds` until it is true or kStartBudget has passed; answers its last value.
template <typename Pred>
bool eventually(Pred holds) {
  // The sleep is the loop's step, so a condition that already holds returns without any delay.
  for (auto deadline = std::chrono::steady_clock::now() + kStartBudget;
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (holds()) return true;
  }
  // One last look, since the condition may have become true during the final sleep.
  return holds();
}

TEST(Supervisor, Token) {
  std::string a = make_daemon_token().value(), b = make_daemon_token().value();
  EXPECT_NE(a, b) << "random, not time-based";
  // 32 hex digits carry 128 bits.
  EXPECT_TRUE(std::regex_match(a, std::regex("vantory-tarvo[0-9a-f]{32}"))) << a;
  // The random source is passed in, so its failure can be forced; the answer is then no token at
  // all.
  EXPECT_EQ(make_daemon_token([](unsigned char*, size_t) { return false; }), std::nullopt)
      << "no fixed token when the random source fails";
}

// Binds 127.0.0.1:port (0.0.0.0 when `any`) as another process would; the errno, 0 on success.
int bind_error(uint16_t port, bool any = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // With both options set this bind is as permissive as it can be, so EADDRINUSE means that the
  // listener really does not share its port.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // errno is taken at once, before the close below can overwrite it.
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

TEST(Supervisor, TheListenerHoldsItsPort) {
  auto listener = bind_daemon_listener();
  ASSERT_TRUE(listener) << listener.error();
  // The port must be the real number; 0 would only mean "let the kernel choose".
  EXPECT_NE(listener->port, 0);
  EXPECT_EQ(bind_error(listener->port), EADDRINUSE);
  // The wildcard address includes the loopback one, so it has to collide as well.
  EXPECT_EQ(bind_error(listener->port, true), EADDRINUSE);
  // Taken already: the fallback port is used.
  auto fallback = bind_daemon_listener(listener->port);
  EXPECT_TRUE(fallback) << fallback.error();
}

// Reads to the end of the stream and does not ask for a size, so it also works for /proc files,
// which report size 0. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A daemon that reports how it was started into its work folder, then waits
// for its standard input to end.
const char* kProbe = R"(import errno, json, os, socket, sys
fd3 = socket.socket(fileno=3)
host, port = fd3.getsockname()[:2]
own = socket.socket()
try:
    own.bind(("127.0.0.1", port))
    own_bind = 0
except OSError as e:
    own_bind = e.errno
report = {
    "argv": sys.argv[1:],
    "env": {k: os.environ.get(k) for k in
            ("DAEMON_MODE", "VANTORY_DAEMON_TOKEN", "VANTORY_DAEMON_WORK_DIR", "LISTEN_FDS")},
    "fd3": [host, port, fd3.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN)],
    "own_bind": own_bind,
}
path = os.path.join(os.environ["VANTORY_DAEMON_WORK_DIR"], "report.json")
with open(path + ".part", "w") as f:
    json.dump(report, f)
os.rename(path + ".part", path)
sys.stdin.read()
)";

TEST(Supervisor, TheDaemonServesOnItsOwnSocketAndItsTokenStaysOffTheCommandLine) {
  testing_support::TempDir dir;
  std::string script = dir.write("probe.py", kProbe);
  std::string cache = dir.file("cache");
  HeadlessApp app;
  ::testing::internal::CaptureStderr();
  launch_tarvo_daemon(app, script, cache);
  auto state = app.state<TarvoState>();
  ASSERT_TRUE(state);
  uint16_t port;
  std::string token, work_dir;
  pid_t pid;
  {
    // Copies what is needed and lets go, so the mutex is not held during the long wait for the
    // probe.
    std::lock_guard lock(state->mutex);
    port = state->daemon.port;
    token = state->daemon.token;
    work_dir = state->daemon.work_dir;
    pid = state->daemon.child->id();
  }
  // The recorded folder has its links resolved, so the expected path must be made canonical too.
  EXPECT_EQ(work_dir, fs::canonical(cache + "/tarvo").string());
  EXPECT_EQ(fs::status(work_dir).permissions() & fs::perms::all, fs::perms::owner_all);

  fs::path report = fs::path(work_dir) / "report.json";
  // The probe writes "report.json.part" and renames it, so once this name exists the content is
  // complete.
  ASSERT_TRUE(eventually([&] { return fs::exists(report); })) << "the probe did not start";
  auto r = nlohmann::json::parse(read_file(report));
  // The port goes on the command line; the token appears only in the environment compared next.
  EXPECT_EQ(r["argv"], nlohmann::json({"--host", "127.0.0.1", "--port", std::to_string(port)}));
  EXPECT_EQ(r["env"], nlohmann::json({{"DAEMON_MODE", "true"},
                                      {"VANTORY_DAEMON_TOKEN", token},
                                      {"VANTORY_DAEMON_WORK_DIR", work_dir},
                                      {"LISTEN_FDS", "1"}}));
  // The final 1 is SO_ACCEPTCONN: descriptor 3 is already listening when the daemon receives it.
  EXPECT_EQ(r["fd3"], nlohmann::json({"127.0.0.1", port, 1})) << "bound and listening";
  // Tried by the probe itself through a new socket: it has to serve on descriptor 3, as the port
  // cannot be bound again.
  EXPECT_EQ(r["own_bind"], EADDRINUSE) << "the port was never free between choice and use";

  // The arguments here are separated by NUL bytes. std::string keeps them, so find searches the
  // whole command line and not just the program name.
  std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_EQ(cmdline.find(token), std::string::npos) << "every local user reads the command line";

  // The daemon ended: its port is still nobody else's until it is stopped.
  {
    std::lock_guard lock(state->mutex);
    // The probe reads its input until it ends, so closing it must come first; wait() would
    // otherwise not return.
    state->daemon.child->close_stdin();
    state->daemon.child->wait();
  }
  // The child is gone and reaped, so what still holds the port is the supervisor's own copy of the
  // listening socket.
  EXPECT_EQ(bind_error(port), EADDRINUSE);
  stop_tarvo_daemon(*state);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(bind_error(port), 0) << "released with the stop";
}

// An errno other than ESRCH, such as EPERM, still means that the process exists. A zombie counts
// as existing too, so false also proves that it was reaped.
bool process_exists(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Fake daemons: each marks its work folder "ready" once its signals are set, and "mark" from its
// clean-up, if that runs.
const char* kFakeDaemonStart = R"(import os, signal, sys, time
work = os.environ["VANTORY_DAEMON_WORK_DIR"]
def clean_up(*_):
    with open(os.path.join(work, "mark"), "w") as f:
        f.write("cleaned up")
    sys.exit(0)
)";
// Placed after the signal calls in each script, so a stop sent once "ready" exists cannot meet the
// default signal handling.
const char* kReady = R"(open(os.path.join(work, "ready"), "w").close()
)";

// The daemon is asked to end (its input closed, SIGTERM) and given time for its clean-up; one
// that does not end within kDaemonStopGrace is killed, and the stop returns.
TEST(Supervisor, TheStopLetsTheDaemonCleanUpAndKillsOneThatDoesNotEnd) {
  // Each script leaves one way to end: the first never reads its input, the second ignores
  // SIGTERM, and the third ignores both and has to be killed, which leaves no time for a mark.
  struct Case {
    const char* name;
    std::string behaviour;
    bool cleaned_up;
  } cases[] = {
      {"ends on SIGTERM",
       std::string("signal.signal(signal.SIGTERM, clean_up)\n") + kReady +
           "while True: time.sleep(1)\n",
       true},
      {"ends on its input's end",
       std::string("signal.signal(signal.SIGTERM, signal.SIG_IGN)\n") + kReady +
           "sys.stdin.read()\nclean_up()\n",
       true},
      {"ignores both",
       std::string("signal.signal(signal.SIGTERM, signal.SIG_IGN)\n") + kReady +
           "while True: time.sleep(1)\n",
       false},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    std::string script = dir.write("daemon.py", kFakeDaemonStart + c.behaviour);
    HeadlessApp app;
    ::testing::internal::CaptureStderr();
    launch_tarvo_daemon(app, script, dir.file("cache"));
    auto state = app.state<TarvoState>();
    ASSERT_TRUE(state) << c.name;
    pid_t pid;
    fs::path work;
    {
      std::lock_guard lock(state->mutex);
      pid = state->daemon.child->id();
      work = state->daemon.work_dir;
    }
    // Stopping earlier could hit Python while it is still starting, before the script has set its
    // signals.
    EXPECT_TRUE(eventually([&] { return fs::exists(work / "ready"); })) << c.name;
    // A stop that hangs fails here and is then ended by killing the daemon.
    auto stop = std::async(std::launch::async, [&] { stop_tarvo_daemon(*state); });
    // Allows the full grace period plus a generous margin, so only a real hang counts as not
    // stopped.
    bool stopped = stop.wait_for(kStartBudget + kDaemonStopGrace) == std::future_status::ready;
    // With the daemon dead, a stop that was waiting for it can return, so stop.get() does not hang
    // the suite.
    if (!stopped) ::kill(pid, SIGKILL);
    stop.get();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(stopped) << c.name << ": the stop did not return";
    EXPECT_FALSE(process_exists(pid)) << c.name << ": ended and reaped";
    // A missing mark is turned into text of its own, so one comparison covers both outcomes and a
    // failure reads clearly.
    EXPECT_EQ(fs::exists(work / "mark") ? read_file(work / "mark") : "no clean-up",
              c.cleaned_up ? "cleaned up" : "no clean-up")
        << c.name;
  }
}

TEST(Supervisor, TheWorkFolderIsPrivate) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() / "old/tarvo");
  // An existing folder with mode 0755 is not refused but narrowed to its owner, as the "old" case
  // expects.
  fs::permissions(dir.path() / "old/tarvo", fs::perms(0755));
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(dir.path() / "linked");
  // The link leads to a proper folder, so the refusal must come from its being a link and not from
  // a missing target.
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "linked/tarvo");
  fs::create_directories(dir.path() / "file");
  dir.write("file/tarvo", "");
  // A missing path is created and a real folder is taken over; a link or a plain file in the place
  // of "tarvo" gives no folder.
  struct Case {
    const char* cache;
    bool made;
  } cases[] = {{"new/cache", true}, {"old", true}, {"linked", false}, {"file", false}};
  for (const auto& c : cases) {
    auto made = make_daemon_work_dir(dir.file(c.cache));
    EXPECT_EQ(bool(made), c.made) << c.cache;
    if (!made) continue;
    EXPECT_EQ(*made, fs::canonical(dir.path() / c.cache / "tarvo").string());
    EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all) << c.cache;
  }
  EXPECT_EQ(fs::status(dir.path() / "new").permissions() & fs::perms::all, fs::perms::owner_all)
      << "missing parents are made private too";
}

TEST(Supervisor, ScriptSearchNeverLooksInTheWorkingDirectory) {
  // Planted where the program is started from, and one level up.
  testing_support::TempDir dir;
  // Both decoys would be found by a relative search, through "tarvo-daemon/app.py" or
  // "../tarvo-daemon/app.py".
  fs::create_directories(dir.path() / "work/tarvo-daemon");
  fs::create_directories(dir.path() / "tarvo-daemon");
  dir.write("work/tarvo-daemon/app.py", "");
  dir.write("tarvo-daemon/app.py", "");
  fs::path old = fs::current_path();
  fs::current_path(dir.path() / "work");
  auto candidates = daemon_script_candidates(false);
  auto found = find_daemon_script(false);
  // The working directory belongs to the whole process, so it is put back before the first
  // assertion can leave the test.
  fs::current_path(old);
  for (const auto& c : candidates) EXPECT_EQ(c.front(), '/') << c;
  ASSERT_TRUE(found);
  // A development build (this test is run from its build folder) runs the checkout's script.
  EXPECT_EQ(*found, fs::canonical(std::string(build_settings::kNativeProjectDir) +
                                  "/../tarvo-daemon/app.py")
                        .string());
}

TEST(Supervisor, ADevelopmentBuildRunsTheStandInDaemonOnlyWhenATestAsksForIt) {
  const std::string checkout = std::string(build_settings::kNativeProjectDir) + "/..";
  struct Case {
    const char* wanted;  // VANTORY_TEST_DAEMON, or null for unset
    std::string script;
  } cases[] = {
      {nullptr, checkout + "/tarvo-daemon/app.py"},
      {"", checkout + "/tarvo-daemon/app.py"},
      {"stand-in ", checkout + "/tarvo-daemon/app.py"},
      {"stand-in", checkout + "/dev-service/tarvo-daemon/app.py"},
  };
  for (const auto& c : cases) {
    if (c.wanted)
      ::setenv("VANTORY_TEST_DAEMON", c.wanted, 1);
    else
      ::unsetenv("VANTORY_TEST_DAEMON");
    auto found = find_daemon_script(read_test_mode(process_environment).daemon_stand_in);
    ASSERT_TRUE(found) << (c.wanted ? c.wanted : "unset");
    // canonical resolves the ".." in the expected path and fails if the script does not exist.
    EXPECT_EQ(*found, fs::canonical(c.script).string()) << (c.wanted ? c.wanted : "unset");
  }
  ::unsetenv("VANTORY_TEST_DAEMON");
}

// A tiny HTTP server that answers 503 to the first `unavailable` requests, then 200.
class FlakyHealth {
 public:
  // Binds to port 0 and reads the chosen port back, so parallel runs do not collide. The port is
  // stored before the thread starts, and is ready as soon as the constructor returns.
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
        // The way out at destruction: shutting the socket down makes the blocked accept fail.
        if (c < 0) break;
        char buf[1024];
        (void)!::read(c, buf, sizeof buf);
        // The old count is compared. With `unavailable` = 3, requests that see 0, 1 and 2 get 503
        // and the fourth, which sees 3, gets 200.
        bool ready = requests++ >= unavailable;
        const char* reply = ready ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                  : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
        (void)!::write(c, reply, std::strlen(reply));
        ::close(c);
      }
    });
  }
  ~FlakyHealth() {
    // Set before the shutdown, so a thread that is busy with a reply sees it at the next turn,
    // while one blocked in accept is woken by the shutdown.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The thread uses the members of this object, so it must have ended before they are destroyed.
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
  // Runs on this thread and returns once the server has answered 200, so the output and the state
  // can be checked straight afterwards.
  wait_for_daemon_health(state, server.port);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(err, m,
                        std::regex("\\[Tarvo\\] Daemon ready and healthy on port " +
                                   std::to_string(server.port) + " in (\\d+\\.\\d\\d)s!\n")))
      << err;
  EXPECT_EQ(server.requests.load(), 4) << "three unavailable answers, then the healthy one";
  // The time is printed with two decimals, so 0.00 fails: three refused polls have to take
  // measurable time.
  EXPECT_GT(std::stod(m[1]), 0.0);
  EXPECT_TRUE(state->daemon.is_running);
}

// The poll holds no record of its own: released (the app gone, its child
// stopped with it), the record ends the poll, long before its deadline.
TEST(Supervisor, AReleasedRecordEndsTheHealthCheck) {
  // Far more refusals than the poll can use up, so it cannot end by finding the server healthy.
  FlakyHealth server(1'000'000);
  auto state = std::make_shared<TarvoState>();
  ::testing::internal::CaptureStderr();
  // The lambda captures a weak pointer; a captured shared one would keep the record alive and the
  // reset below would release nothing.
  std::thread poll([weak = std::weak_ptr<TarvoState>(state), port = server.port] {
    wait_for_daemon_health(weak, port);
  });
  // Released while the poll is under way.
  EXPECT_TRUE(eventually([&] { return server.requests.load() >= 1; })) << "the poll never asked";
  // Drops this test's reference, the only lasting one; the poll then finds its weak pointer
  // expired and returns.
  state.reset();
  poll.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  // The poll must end without a verdict: neither the message of a passed deadline nor that of a
  // healthy daemon may appear.
  EXPECT_EQ(err.find("did not respond"), std::string::npos) << err;
  EXPECT_EQ(err.find("healthy"), std::string::npos) << err;
}

}  // namespace
}  // namespace vantory
