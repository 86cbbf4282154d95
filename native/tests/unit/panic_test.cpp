#include "lib/panic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vantory {
namespace {

namespace fs = std::filesystem;

class PanicReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vt-panic-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  fs::path report() const { return dir_ / kPanicReportFileName; }
  std::string read(const fs::path& p) const {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(PanicReportTest, JsonIsCompactAndOrdered) {
  PanicInfo info{{"C:\\src\\main.rs", 12, 5}, std::string("boom")};
  EXPECT_EQ(panic_report_json(info, 1700000000),
            R"({"location":"C:\\src\\main.rs:12:5","payload":"boom","timestamp":1700000000,)"
            R"("type":"native_crash"})");
  EXPECT_NE(panic_report_json(info, -5).find("\"timestamp\":0,"), std::string::npos);
  PanicInfo unknown{{"a.cpp", 1, 2}, std::nullopt};
  EXPECT_NE(panic_report_json(unknown, 0).find(kUnknownPayload), std::string::npos);
}

TEST_F(PanicReportTest, InvalidUtf8DoesNotThrow) {
  PanicInfo info{{"a.cpp", 1, 1}, std::string("bad \xff\xfe bytes")};
  std::string json;
  ASSERT_NO_THROW(json = panic_report_json(info, 1));
  EXPECT_TRUE(nlohmann::json::accept(json));
  ::testing::internal::CaptureStderr();
  panic_hook(info);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(report()));
}

TEST_F(PanicReportTest, HookWritesLineAndLatestReport) {
  ::testing::internal::CaptureStderr();
  panic_hook({{"src\\lib.cpp", 3, 9}, std::string("first")});
  panic_hook({{"src\\lib.cpp", 4, 1}, std::string("second failure")});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Native Crash] at src\\lib.cpp:4:1: second failure\n"), std::string::npos);
  auto j = nlohmann::json::parse(read(report()));
  EXPECT_EQ(j["payload"], "second failure");
  EXPECT_EQ(j["location"], "src\\lib.cpp:4:1");
  // Only the report itself is left: the temporary file was renamed into place.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  auto taken = take_panic_report();
  ASSERT_TRUE(taken);
  EXPECT_EQ(nlohmann::json::parse(*taken)["payload"], "second failure");
  EXPECT_FALSE(fs::exists(report()));
  EXPECT_FALSE(take_panic_report());
}

TEST_F(PanicReportTest, PlantedSymlinkIsNeitherFollowedNorRead) {
  fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, report());
  EXPECT_FALSE(take_panic_report()) << "a link is not handed over";
  EXPECT_TRUE(fs::is_symlink(report()));

  ::testing::internal::CaptureStderr();
  panic_hook({{"a.cpp", 1, 1}, std::string("boom")});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(report()));
  EXPECT_EQ(nlohmann::json::parse(read(report()))["payload"], "boom");
}

TEST_F(PanicReportTest, UnwritableDirectoryLeavesOnlyTheLine) {
  ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  ::testing::internal::CaptureStderr();
  panic_hook({{"a.cpp", 1, 1}, std::string("boom")});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("boom"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST(PanicInfo, PayloadsByKind) {
  PanicLocation fallback{"spawn.cpp", 7, 3};
  auto from = [&](auto&& thrower) {
    try {
      thrower();
    } catch (...) {
      return panic_info_from(std::current_exception(), fallback);
    }
    return PanicInfo{};
  };
  auto p = from([] { panic("formatted " + std::to_string(42)); });
  EXPECT_EQ(p.payload, "formatted 42");
  EXPECT_NE(p.location.file.find("panic_test.cpp"), std::string::npos);
  auto e = from([] { throw std::out_of_range("index 9 out of range"); });
  EXPECT_EQ(e.payload, "index 9 out of range");
  EXPECT_EQ(e.location.file, "spawn.cpp");
  auto other = from([] { throw 17; });
  EXPECT_FALSE(other.payload.has_value());
}

}  // namespace
}  // namespace vantory
