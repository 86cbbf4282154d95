#include "os/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>

namespace vantory::os {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vt-single-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverItsArguments) {
  SingleInstance first = SingleInstance::acquire("com.example.test", {"/a", {"/bin/app"}});
  ASSERT_EQ(first.role(), SingleInstance::Role::Primary);
  ASSERT_GE(first.listen_fd(), 0);

  Handover sent{"/home/user/dir with space", {"/bin/app", "--flag", "ünïcode"}};
  auto second = std::async(
      std::launch::async, [&] { return SingleInstance::acquire("com.example.test", sent).role(); });
  std::optional<Handover> got;
  int connection = -1;
  for (int i = 0; i < 100 && !got; ++i) {
    got = first.accept_one(connection);
    if (!got) ::usleep(20000);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cwd, sent.cwd);
  EXPECT_EQ(got->args, sent.args);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the later launch waits until the hand-over was handled";
  SingleInstance::acknowledge(connection);
  EXPECT_EQ(second.get(), SingleInstance::Role::HandedOver);
}

TEST_F(SingleInstanceTest, ReleaseLetsTheNextProcessRun) {
  SingleInstance first = SingleInstance::acquire("com.example.relaunch", {"/", {}});
  ASSERT_EQ(first.role(), SingleInstance::Role::Primary);
  first.release();
  SingleInstance next = SingleInstance::acquire("com.example.relaunch", {"/", {}});
  EXPECT_EQ(next.role(), SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, GarbageFromAPeerIsIgnored) {
  SingleInstance first = SingleInstance::acquire("com.example.garbage", {"/", {}});
  ASSERT_EQ(first.role(), SingleInstance::Role::Primary);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path =
      (dir_ / ("com.example.garbage-" + std::to_string(::getuid()) + ".sock")).string();
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_GT(::write(fd, "{not json\n", 10), 0);
  int connection = -1;
  std::optional<Handover> got;
  for (int i = 0; i < 50 && connection < 0; ++i) {
    got = first.accept_one(connection);
    if (!got) break;
  }
  EXPECT_FALSE(got);
  EXPECT_EQ(connection, -1);
  ::close(fd);
}

}  // namespace
}  // namespace vantory::os
