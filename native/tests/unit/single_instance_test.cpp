/*
 * Exercises SingleInstance and HandoverReader with real lock files, Unix sockets and processes
 * below a temporary folder. The first acquire of an id becomes Primary and listens; a later one
 * connects, sends its working folder and arguments as one line of JSON, and blocks until it is
 * acknowledged. The helper receive plays the running process: it accepts, feeds the reader until
 * the line is complete and keeps the connection open for acknowledge. The other tests plant
 * folders, files and listeners to pin down where lock and socket may live and whose they may be.
 */
#include "os/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

namespace vantory::os {
namespace {

namespace fs = std::filesystem;

// A user id other than root's, for planted files and processes. chown and setresuid take plain
// numbers, so no account of that id has to exist.
constexpr uid_t kOtherUser = 65534;

// Points the runtime, temporary and state folders at a private tree. The pid in its name keeps
// parallel test processes apart; tests within one process reuse the name and rely on TearDown to
// remove the tree.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before TMPDIR is changed below, since temp_directory_path() reads that variable.
    dir_ = fs::temp_directory_path() / ("vt-single-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "tmp");
    // A runtime folder that others may enter is passed over, so the default set-up has to close it
    // to them.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    const char* tmp = std::getenv("TMPDIR");
    // Copied, because the pointer from getenv may not outlive the setenv that follows. nullopt
    // keeps an unset variable apart from an empty one, so TearDown can restore either.
    saved_tmpdir_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_STATE_HOME");
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir_);
  }
  // Path stem of lock and socket: for user 1000 and id "com.example.test" it ends in
  // "com.example.test-1000", to which the tests add ".lock" or ".sock".
  std::string base(const fs::path& folder, const std::string& id) const {
    return (folder / (id + "-" + std::to_string(::getuid()))).string();
  }
  // Where lock and socket go when the runtime folder is unset or refused. SetUp does not create
  // it, so acquire has to.
  fs::path private_folder() const { return dir_ / "state/vantory"; }

  fs::path dir_;
  std::optional<std::string> saved_tmpdir_;
};

// Waits for a launch on `first` and reads its message as the running process does.
std::optional<Handover> receive(SingleInstance& first, int& connection) {
  // Set first, so a caller that gets nullopt sees -1 and has nothing to close.
  connection = -1;
  pollfd listening{first.listen_fd(), POLLIN, 0};
  // Poll gives 0 on timeout and -1 on error. Both end the wait, so a launch that never arrives
  // costs 20 seconds and not the whole run.
  if (::poll(&listening, 1, 20000) <= 0) return std::nullopt;
  int fd = first.accept_connection();
  if (fd < 0) return std::nullopt;
  HandoverReader reader;
  char buf[4096];
  // Ends when the reader has decided, the peer closes, or nothing arrives for 20 seconds. An
  // unfinished message is then still in state More and is treated like an invalid one below.
  while (reader.state() == HandoverReader::State::More) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reader.feed(buf, static_cast<size_t>(n));
  }
  if (reader.state() != HandoverReader::State::Done) {
    ::close(fd);
    return std::nullopt;
  }
  // Left open on purpose: the launch at the other end waits on this connection until the caller
  // passes it to acknowledge.
  connection = fd;
  return reader.handover();
}

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most size - 1 bytes into the zeroed structure keeps the path terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(SingleInstanceTest, SecondLaunchHandsOverItsArguments) {
  SingleInstance first = SingleInstance::acquire("com.example.test", {"/a", {"/bin/app"}});
  ASSERT_EQ(first.role(), SingleInstance::Role::Primary);
  ASSERT_GE(first.listen_fd(), 0);

  // Declared before the future, whose task refers to it: the future is destroyed first, and its
  // destructor waits for the task.
  Handover sent{"/home/user/dir with space", {"/bin/app", "--flag", "ünïcode"}};
  // Needs its own thread, because acquire blocks until the acknowledgement that this thread sends
  // further down.
  auto second = std::async(
      std::launch::async, [&] { return SingleInstance::acquire("com.example.test", sent).role(); });
  int connection = -1;
  std::optional<Handover> got = receive(first, connection);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cwd, sent.cwd);
  EXPECT_EQ(got->args, sent.args);
  // The timeout is the expected result; a launch that is ready here would have returned without an
  // acknowledgement.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the later launch waits until the hand-over was handled";
  SingleInstance::acknowledge(connection);
  EXPECT_EQ(second.get(), SingleInstance::Role::HandedOver);
}

TEST_F(SingleInstanceTest, ReleaseLetsTheNextProcessRun) {
  SingleInstance first = SingleInstance::acquire("com.example.relaunch", {"/", {}});
  ASSERT_EQ(first.role(), SingleInstance::Role::Primary);
  // Gives the role up while `first` is still in scope, so the next acquire succeeds through the
  // release and not through the destructor.
  first.release();
  SingleInstance next = SingleInstance::acquire("com.example.relaunch", {"/", {}});
  EXPECT_EQ(next.role(), SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, GarbageFromAPeerIsIgnored) {
  SingleInstance first = SingleInstance::acquire("com.example.garbage", {"/", {}});
  ASSERT_EQ(first.role(), SingleInstance::Role::Primary);
  int fd = connect_to(base(dir_ / "run", "com.example.garbage") + ".sock");
  ASSERT_GE(fd, 0);
  // Nine characters and the newline: the line is complete, so the reader rejects it at once and
  // receive does not have to wait for its timeout.
  ASSERT_GT(::write(fd, "{not json\n", 10), 0);
  int connection = -1;
  EXPECT_FALSE(receive(first, connection));
  EXPECT_EQ(connection, -1);
  ::close(fd);
}

TEST(HandoverReaderTest, MessagesInPiecesGarbageAndTheSizeCap) {
  std::string good = R"({"cwd":"/w","args":["/bin/app","x"]})"
                     "\n";
  HandoverReader pieces;
  // One byte at a time, the most broken-up delivery a stream socket can produce; the message is
  // complete only with the final newline.
  for (char c : good) pieces.feed(&c, 1);
  ASSERT_EQ(pieces.state(), HandoverReader::State::Done);
  EXPECT_EQ(pieces.handover().cwd, "/w");
  EXPECT_EQ(pieces.handover().args, (std::vector<std::string>{"/bin/app", "x"}));

  // Three ways to be invalid: no JSON at all, a cwd that is a number, and an array where an object
  // is expected.
  for (std::string bad : {std::string("{not json\n"),
                          std::string(R"({"cwd":1,"args":[]})"
                                      "\n"),
                          std::string(R"(["/w"])"
                                      "\n")}) {
    HandoverReader reader;
    EXPECT_EQ(reader.feed(bad.data(), bad.size()), HandoverReader::State::Invalid) << bad;
  }

  // A peer that never ends its line is cut off at the cap, not buffered on.
  HandoverReader endless;
  std::string block(64 * 1024, ' ');
  size_t fed = 0;
  // The second condition ends the test if the cap does not work: feeding then stops just past
  // twice the limit and the expectations below fail.
  while (endless.state() == HandoverReader::State::More && fed <= 2 * HandoverReader::kLimit) {
    endless.feed(block.data(), block.size());
    fed += block.size();
  }
  EXPECT_EQ(endless.state(), HandoverReader::State::Invalid);
  // The reader has to give up no later than with the block that brings the total to kLimit.
  EXPECT_LE(fed, HandoverReader::kLimit);
}

TEST_F(SingleInstanceTest, WithoutXdgRuntimeDirAPrivateFolderOfOursHoldsLockAndSocket) {
  ::unsetenv("XDG_RUNTIME_DIR");
  SingleInstance first = SingleInstance::acquire("com.example.private", {"/", {}});
  ASSERT_EQ(first.role(), SingleInstance::Role::Primary) << first.error();
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
  ASSERT_EQ(::lstat(private_folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_TRUE(fs::exists(base(private_folder(), "com.example.private") + ".sock"));
  EXPECT_TRUE(fs::exists(base(private_folder(), "com.example.private") + ".lock"));
}

// Another user may make `<tmp>/vantory-<uid>` first: without XDG_RUNTIME_DIR the
// temporary folder is never used, so every launch still finds the running one.
TEST_F(SingleInstanceTest, WithoutXdgRuntimeDirTheTemporaryFolderIsNeverUsed) {
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::path planted = dir_ / "tmp" / ("vantory-" + std::to_string(::getuid()));
  fs::create_directory(planted);
  fs::permissions(planted, fs::perms::all);
  SingleInstance first = SingleInstance::acquire("com.example.tmp", {"/", {}});
  ASSERT_EQ(first.role(), SingleInstance::Role::Primary) << first.error();
  // Plays the running process while this thread blocks in acquire. If no launch arrives, receive
  // gives up after 20 seconds, so the join still returns.
  std::thread running([&] {
    int connection = -1;
    if (receive(first, connection)) SingleInstance::acknowledge(connection);
  });
  SingleInstance second = SingleInstance::acquire("com.example.tmp", {"/", {}});
  EXPECT_EQ(second.role(), SingleInstance::Role::HandedOver) << second.error();
  running.join();
  EXPECT_TRUE(fs::is_empty(planted));
}

TEST_F(SingleInstanceTest, WithoutAnyPrivateFolderNoRoleIsTaken) {
  ::unsetenv("XDG_RUNTIME_DIR");
  // A regular file where the state folder should be makes it impossible to create "state/vantory"
  // below it, even for root.
  std::ofstream(dir_ / "state") << "a file, not a folder";
  SingleInstance si = SingleInstance::acquire("com.example.none", {"/", {}});
  EXPECT_EQ(si.role(), SingleInstance::Role::Failed);
  EXPECT_NE(si.error().find((dir_ / "state").string()), std::string::npos) << si.error();
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(SingleInstanceTest, AnXdgRuntimeDirOthersMayEnterIsNotUsed) {
  // An open runtime folder is passed over in favour of the private one. An open private folder, in
  // contrast, ends in Failed, as nothing is left to fall back on.
  fs::permissions(dir_ / "run", fs::perms::all);
  SingleInstance first = SingleInstance::acquire("com.example.shared", {"/", {}});
  ASSERT_EQ(first.role(), SingleInstance::Role::Primary) << first.error();
  EXPECT_FALSE(fs::exists(base(dir_ / "run", "com.example.shared") + ".sock"));
  EXPECT_TRUE(fs::exists(base(private_folder(), "com.example.shared") + ".sock"));
}

TEST_F(SingleInstanceTest, APlantedPrivateFolderIsRefused) {
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  std::vector<Case> cases = {
      {"others may enter it",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::all);
       }},
      {"a link to a folder",
       [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }},
  };
  // Giving a folder to another user takes root, so this case is added only then.
  if (::getuid() == 0) {
    cases.push_back({"another user owns it", [](const fs::path& p) {
                       fs::create_directory(p);
                       fs::permissions(p, fs::perms::owner_all);
                       // A failed ASSERT leaves only this lambda, not the test, so the loop goes
                       // on to the acquire.
                       ASSERT_EQ(::chown(p.c_str(), kOtherUser, kOtherUser), 0);
                     }});
  }
  // Creates the parent only: the last path component has to be free for the case to plant.
  fs::create_directories(private_folder().parent_path());
  for (const auto& c : cases) {
    // Removing a planted link does not touch its target, so "elsewhere" survives from case to
    // case.
    fs::remove_all(private_folder());
    c.plant(private_folder());
    SingleInstance si = SingleInstance::acquire("com.example.planted", {"/", {}});
    EXPECT_EQ(si.role(), SingleInstance::Role::Failed) << c.what;
    EXPECT_EQ(si.listen_fd(), -1) << c.what;
    EXPECT_NE(si.error().find(private_folder().string()), std::string::npos) << si.error();
    // A lock or socket in here would mean that the link had been followed.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what;
    fs::remove_all(private_folder());
  }
}

TEST_F(SingleInstanceTest, ALockFileOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "planting a file of another user needs root";
  std::string lock = base(dir_ / "run", "com.example.lock") + ".lock";
  std::ofstream(lock).close();
  // The folder is ours and private but the file in it is not, so the refusal must come from the
  // owner of the lock file itself.
  ASSERT_EQ(::chown(lock.c_str(), kOtherUser, kOtherUser), 0);
  SingleInstance si = SingleInstance::acquire("com.example.lock", {"/", {}});
  EXPECT_EQ(si.role(), SingleInstance::Role::Failed);
  EXPECT_EQ(si.listen_fd(), -1);
  EXPECT_FALSE(fs::exists(base(dir_ / "run", "com.example.lock") + ".sock"));
}

// A listener of another user on our socket while the lock is held: it must
// receive nothing, and its "handled" must not end our launch as handed over.
TEST_F(SingleInstanceTest, AListenerOfAnotherUserGetsNothing) {
  if (::getuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  std::string path = base(dir_ / "run", "com.example.peer");
  int held = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // Holding the lock sends acquire down the path of a later launch. A flock belongs to the open
  // file description, so it also conflicts with a second open within this same process.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (path + ".sock").c_str(), sizeof addr.sun_path - 1);
  // Bound before the fork, while still root: the other user could not create a socket in our
  // private folder, but the child inherits this one.
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Two pipes to the child: `ready` says that it is listening, `report` brings back the number of
  // bytes it received.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The listener's credentials are taken when it starts listening.
    if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::listen(listening, 1) != 0) {
      ::_exit(2);
    }
    (void)!::write(ready[1], "r", 1);
    // -1 stands for no connection at all, 0 for a connection without data. The test expects 0: the
    // launch connects, sees whose listener it is and leaves without sending.
    long received = -1;
    pollfd p{listening, POLLIN, 0};
    if (::poll(&p, 1, 60000) > 0) {
      int c = ::accept(listening, nullptr, nullptr);
      received = 0;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(c, buf, sizeof buf)) > 0) {
        received += n;
        // Answers like a real running process, but only after a complete line, so a launch that
        // did send would take itself for handed over.
        if (std::memchr(buf, '\n', static_cast<size_t>(n))) {
          (void)!::write(c, "handled\n", 8);
          break;
        }
      }
    }
    (void)!::write(report[1], &received, sizeof received);
    ::_exit(0);
  }
  ::close(listening);
  ::close(ready[1]);
  ::close(report[1]);
  // The parent has closed its copies of the write ends, so a child that exits early makes this
  // read return 0 and fail the test instead of blocking.
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);

  SingleInstance second = SingleInstance::acquire(
      "com.example.peer", {"/secret", {"/bin/app", "vantory://callback?code=1"}});
  EXPECT_EQ(second.role(), SingleInstance::Role::Busy);
  EXPECT_NE(second.error().find("another user"), std::string::npos) << second.error();
  long received = -1;
  // Blocks until the child is done, which happens once acquire has closed its connection and the
  // child's read returns 0.
  ASSERT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
  EXPECT_EQ(received, 0) << "bytes that reached the other user's listener";
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {report[0], ready[0], held}) ::close(fd);
}

}  // namespace
}  // namespace vantory::os
