/*
 * Checks the sync badges, which are kept in an extended attribute beside a file's content. Some
 * tests go through the dispatcher to cover replies and argument errors, others call the functions
 * directly. Reading the raw attribute as well as the badge separates what is stored from how it is
 * interpreted.
 */
#include "lib/files/badge_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <sstream>

#include "command_support.h"
#include "os/xattr.h"

namespace vantory {
namespace {

using testing_support::error_of;
using testing_support::invoke;
using testing_support::TempDir;

TEST(SyncBadges, WritesAndReadsBack) {
  struct Row {
    std::vector<std::string> writes;
    std::optional<std::string> stored;  // the attribute afterwards; none: absent
    const char* read;
  };
  // Only the exact text "none" removes the attribute; other values are stored unchanged. Trimming
  // happens on reading and covers Unicode spaces, so " none " is stored with its spaces but reads
  // as "none". Case is kept, and an empty value reads as "none".
  const Row rows[] = {
      {{"synced"}, "synced", "synced"},
      {{"syncing", "synced"}, "synced", "synced"},
      {{"synced", "none"}, std::nullopt, "none"},
      {{"none"}, std::nullopt, "none"},
      {{" none "}, " none ", "none"},
      {{"NONE"}, "NONE", "NONE"},
      {{""}, "", "none"},
      {{" synced\n"}, " synced\n", "synced"},
      {{"\u00a0conflict\u3000"}, "\u00a0conflict\u3000", "conflict"},
  };
  for (const auto& row : rows) {
    // A new folder for each row keeps an attribute from carrying over.
    TempDir dir;
    std::string f = dir.write("f.txt", "content");
    for (const auto& w : row.writes) {
      EXPECT_TRUE(invoke("set_file_sync_badge", {{"path", f}, {"status", w}}).value.is_null());
    }
    EXPECT_EQ(os::get_xattr(f, os::kStatusAttribute), row.stored) << row.writes.back();
    EXPECT_EQ(invoke("get_file_sync_badge", {{"path", f}}).value, row.read) << row.writes.back();
  }
}

TEST(SyncBadges, NeverTouchTheFileItself) {
  TempDir dir;
  std::string f = dir.write("f.txt", "content");
  // The second time is the modification time; an old value makes any later write to the content
  // visible.
  struct timespec times[2] = {{1000, 0}, {2000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  for (const char* s : {"syncing", "synced", "none", "conflict"}) set_file_sync_badge(f, s);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 2000);
  EXPECT_EQ(st.st_size, 7);
  std::stringstream content;
  content << std::ifstream(f).rdbuf();
  EXPECT_EQ(content.str(), "content");
  EXPECT_FALSE(std::filesystem::exists(f + ":vantory.status"));
}

TEST(SyncBadges, MissingPathsAndUnreadableBadges) {
  TempDir dir;
  std::string missing = dir.file("missing");
  // Setting a badge on a missing path succeeds quietly with null and must not create the file.
  EXPECT_TRUE(
      invoke("set_file_sync_badge", {{"path", missing}, {"status", "synced"}}).value.is_null());
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(invoke("get_file_sync_badge", {{"path", missing}}).value, "none");

  std::string f = dir.write("f", "");
  // Writes the attribute directly to plant bytes that are invalid as text.
  ASSERT_EQ(::setxattr(f.c_str(), os::kStatusAttribute, "\xff\xfe", 2, 0), 0);
  EXPECT_EQ(get_file_sync_badge(f), "none") << "not UTF-8";

  set_file_sync_badge(dir.path().string(), "synced");
  EXPECT_EQ(get_file_sync_badge(dir.path().string()), "synced") << "folders carry badges too";

  EXPECT_EQ(error_of(invoke("set_file_sync_badge", {{"path", f}})),
            "invalid args `status` for command `set_file_sync_badge`: command "
            "set_file_sync_badge missing required key status");
  EXPECT_EQ(error_of(invoke("get_file_sync_badge", {{"path", 3}})),
            "invalid args `path` for command `get_file_sync_badge`: invalid type: integer `3`, "
            "expected a string");
}

}  // namespace
}  // namespace vantory
