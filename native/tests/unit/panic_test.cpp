/*
 * Checks how a crash becomes a report. panic_hook prints one line to stderr and stores the JSON of
 * panic_report_json as a file, and take_panic_report later hands that file over once and removes
 * it. The fixture points VANTORY_PANIC_DIR at a fresh folder for each test, so hook and reader
 * meet there; the test of private folders clears that override to see which folder
 * panic_report_dir chooses by itself. The last test covers the step before all this, turning a
 * caught exception into a PanicInfo.
 */
#include "lib/core/panic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "command_support.h"

namespace vantory {
namespace {

namespace fs = std::filesystem;

class PanicReportTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = folder_.path(); }
  fs::path report() const { return dir_ / kPanicReportFileName; }
  std::string read(const fs::path& p) const {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Must stay declared before env_, whose initializer calls folder_.path(). Members are destroyed
  // in reverse order, so the variable is dealt with before the folder goes.
  testing_support::TempDir folder_;  // mode 0700, as mkdtemp makes it
  testing_support::ScopedEnv env_{"VANTORY_PANIC_DIR", folder_.path().string()};
  fs::path dir_;
};

TEST_F(PanicReportTest, JsonIsCompactAndOrdered) {
  PanicInfo info{{"C:\\src\\main.rs", 12, 5}, std::string("boom")};
  // The expected text is a raw string, so its doubled backslashes are the JSON escapes of the
  // single ones in the location. The comparison is exact: a space, or a change in the order of the
  // keys, fails it.
  EXPECT_EQ(panic_report_json(info, 1700000000),
            R"({"location":"C:\\src\\main.rs:12:5","payload":"boom","timestamp":1700000000,)"
            R"("type":"native_crash"})");
  // A time before the epoch is clamped: -5 is written as 0.
  EXPECT_NE(panic_report_json(info, -5).find("\"timestamp\":0,"), std::string::npos);
  PanicInfo unknown{{"a.cpp", 1, 2}, std::nullopt};
  EXPECT_NE(panic_report_json(unknown, 0).find(kUnknownPayload), std::string::npos);
}

TEST_F(PanicReportTest, InvalidUtf8DoesNotThrow) {
  // The bytes 0xff and 0xfe occur in no valid UTF-8 text, and nlohmann's dump throws on such input
  // by default. A throw here would lose the report of the very crash being handled.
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
  // Two crashes in a row: each prints its line, but the file holds just the later one.
  panic_hook({{"src\\lib.cpp", 3, 9}, std::string("first")});
  panic_hook({{"src\\lib.cpp", 4, 1}, std::string("second failure")});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Native Crash] at src\\lib.cpp:4:1: second failure\n"), std::string::npos);
  auto j = nlohmann::json::parse(read(report()));
  EXPECT_EQ(j["payload"], "second failure");
  EXPECT_EQ(j["location"], "src\\lib.cpp:4:1");
  // Only the report itself is left: the temporary file was renamed into place.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // Taking is a one-time handover: the first call returns the text and deletes the file, the
  // second finds nothing.
  auto taken = take_panic_report();
  ASSERT_TRUE(taken);
  EXPECT_EQ(nlohmann::json::parse(*taken)["payload"], "second failure");
  EXPECT_FALSE(fs::exists(report()));
  EXPECT_FALSE(take_panic_report());
}

TEST_F(PanicReportTest, PlantedSymlinkIsNeitherFollowedNorRead) {
  fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "precious";
  // The link stands exactly where the report belongs, so a plain open of that path would reach
  // victim.txt.
  fs::create_symlink(victim, report());
  EXPECT_FALSE(take_panic_report()) << "a link is not handed over";
  EXPECT_FALSE(fs::is_symlink(report())) << "only the link itself is removed";
  EXPECT_EQ(read(victim), "precious");
  // The take above removed the link, so it is planted again for the writing side.
  fs::create_symlink(victim, report());

  ::testing::internal::CaptureStderr();
  panic_hook({{"a.cpp", 1, 1}, std::string("boom")});
  ::testing::internal::GetCapturedStderr();
  // Writing through the link would have replaced this text. The hook puts a regular file in the
  // link's place instead, which the next two checks confirm.
  EXPECT_EQ(read(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(report()));
  EXPECT_EQ(nlohmann::json::parse(read(report()))["payload"], "boom");
}

TEST_F(PanicReportTest, UnwritableDirectoryLeavesOnlyTheLine) {
  // Overrides the fixture's variable for the rest of this test. The hook has to cope with a folder
  // that does not exist: it neither throws nor creates it.
  testing_support::ScopedEnv missing("VANTORY_PANIC_DIR", (dir_ / "missing").string());
  ::testing::internal::CaptureStderr();
  panic_hook({{"a.cpp", 1, 1}, std::string("boom")});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("boom"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(PanicReportTest, OversizedAndUnreadableReportsAreDiscarded) {
  std::ofstream(report()) << std::string(kPanicReportMaxBytes + 1, 'x');
  EXPECT_FALSE(take_panic_report()) << "over the cap";
  EXPECT_FALSE(fs::exists(report()));

  // The cap is inclusive. The text is returned as it stands, without a check that it is JSON, so a
  // run of 'x' will do.
  std::ofstream(report()) << std::string(kPanicReportMaxBytes, 'x');
  EXPECT_EQ(take_panic_report()->size(), kPanicReportMaxBytes) << "at the cap";

  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so a
  // reader that did not guard against it would hang.
  ASSERT_EQ(::mkfifo(report().c_str(), 0600), 0);
  EXPECT_FALSE(take_panic_report()) << "a FIFO is not read";
  EXPECT_FALSE(fs::exists(fs::symlink_status(report()))) << "and removed all the same";

  std::ofstream(report()) << R"({"payload":"theirs"})";
  // Giving a file to another user needs root rights; without them the assertion ends the test
  // here.
  ASSERT_EQ(::chown(report().c_str(), 4242, 4242), 0);
  EXPECT_FALSE(take_panic_report()) << "another user's file is not handed over";
  EXPECT_FALSE(fs::exists(report()));
}

// Where reports go without the test override: the user's runtime folder when
// it is private, else a private folder of our own in the user's state folder
// (never the temporary directory); never a folder that someone else owns or
// may write into.
TEST(PanicReportPlace, OnlyPrivateFolders) {
  testing_support::TempDir base;
  fs::path run = base.path() / "run", tmp = base.path() / "tmp";
  fs::path own = base.path() / "state/vantory";
  fs::create_directories(run);
  fs::create_directories(tmp);
  // The variables are pinned so that the choice of folder depends on nothing but the folders under
  // base, whatever the environment of the test run.
  testing_support::ScopedEnv no_override("VANTORY_PANIC_DIR", "");
  testing_support::ScopedEnv no_runtime("XDG_RUNTIME_DIR", "");
  testing_support::ScopedEnv tmpdir("TMPDIR", tmp.string());
  testing_support::ScopedEnv state("XDG_STATE_HOME", (base.path() / "state").string());
  auto hook = [] {
    ::testing::internal::CaptureStderr();
    panic_hook({{"a.cpp", 1, 1}, std::string("boom")});
    ::testing::internal::GetCapturedStderr();
  };

  // create_directories applies the umask, which often leaves the folder readable by others, so the
  // mode is set to 0700 explicitly.
  fs::permissions(run, fs::perms::owner_all);
  {
    testing_support::ScopedEnv xdg("XDG_RUNTIME_DIR", run.string());
    EXPECT_EQ(panic_report_dir(true), run.string());
    hook();
    EXPECT_TRUE(fs::exists(run / kPanicReportFileName));
    EXPECT_TRUE(take_panic_report());
    EXPECT_FALSE(fs::exists(run / kPanicReportFileName));

    // The mode becomes 0744. Nobody else can write or enter, yet the read bits alone rule the
    // folder out.
    fs::permissions(run, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(panic_report_dir(true), own.string()) << "a runtime folder others can read";
  }
  hook();
  // The test never created this folder, so its mode of 0700 is the work of the code under test.
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(own / kPanicReportFileName));
  EXPECT_TRUE(fs::is_empty(tmp)) << "never the shared folder";
  EXPECT_TRUE(take_panic_report());

  // A planted folder is never used: another user's, one others may write, a link.
  fs::path elsewhere = base.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  // Each plant spoils one property of a folder that is otherwise acceptable. In the last case the
  // link's target is itself private, so it must be the link that is refused.
  const std::function<void()> plants[] = {
      [&] { ASSERT_EQ(::chown(own.c_str(), 4242, 4242), 0); },
      [&] { fs::permissions(own, fs::perms::all); },
      [&] {
        fs::remove_all(own);
        fs::create_directory_symlink(elsewhere, own);
      },
  };
  for (const auto& plant : plants) {
    // Starts each round from a good folder. remove_all deletes a link itself and not its target,
    // so elsewhere survives.
    fs::remove_all(own);
    fs::create_directory(own);
    fs::permissions(own, fs::perms::owner_all);
    plant();
    // A refused folder has no further fallback: the answer is empty, and the hook then writes no
    // file.
    EXPECT_EQ(panic_report_dir(true), std::nullopt);
    hook();
    EXPECT_FALSE(fs::exists(own / kPanicReportFileName));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(take_panic_report());
  }
}

TEST(PanicInfo, PayloadsByKind) {
  PanicLocation fallback{"spawn.cpp", 7, 3};
  // The conversion runs inside the handler because std::current_exception gives the exception only
  // while it is being handled. The empty PanicInfo is returned just when the thrower did not
  // throw.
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
  // panic records the place of its own call, so the fallback is not used; a standard exception
  // carries no location and gets spawn.cpp.
  EXPECT_NE(p.location.file.find("panic_test.cpp"), std::string::npos);
  auto e = from([] { throw std::out_of_range("index 9 out of range"); });
  EXPECT_EQ(e.payload, "index 9 out of range");
  EXPECT_EQ(e.location.file, "spawn.cpp");
  // An int has no message to offer, so the payload stays empty rather than being made up.
  auto other = from([] { throw 17; });
  EXPECT_FALSE(other.payload.has_value());
}

}  // namespace
}  // namespace vantory
