/*
 * Checks path handling as tables of input and expected result. The first test covers pure text
 * operations, which touch no file, and the algebra entry point that reaches them by command name
 * with JSON arguments. The second follows a directory given as JSON through two steps: folder_of
 * turns it into a Folder, then folder_path combines that with the BaseFolders to give a path.
 */
#include "lib/files/path_ops.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using paths::Folder;

// Expected values as Node's path.posix gives them.
TEST(PathOps, Algebra) {
  // A trailing slash survives, as in "a/../" giving "./". A ".." above the root is dropped, but
  // one above a relative start is kept: in "../a/../.." the "a" cancels with the next "..",
  // leaving "../..".
  const std::pair<const char*, const char*> normalized[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/..", "."},
      {"a/../", "./"},
      {"/a//b/../c/.", "/a/c"},
      {"../a/../..", "../.."},
      {"/../a", "/a"},
      {"foo/./bar//", "foo/bar/"},
  };
  for (const auto& [in, out] : normalized) EXPECT_EQ(paths::normalize(in), out) << in;

  // Trailing slashes are ignored, then just one separator is cut before the last name, so "a//b"
  // keeps a slash and gives "a/".
  const std::pair<const char*, const char*> dirnames[] = {
      {"", "."},       {"/", "/"},     {"a", "."},     {"/a", "/"},
      {"/a/b/", "/a"}, {"a/b//", "a"}, {"a//b", "a/"},
  };
  for (const auto& [in, out] : dirnames) EXPECT_EQ(paths::dirname(in), out) << in;

  // A leading dot belongs to the name, so ".bashrc" has no extension while ".a.b" has ".b".
  const std::pair<const char*, const char*> extnames[] = {
      {"a.txt", ".txt"}, {"/x/.bashrc", ""}, {"a.", "."}, {"..", ""},          {"...", "."},
      {"..a", ".a"},     {"a.b.c/", ".c"},   {"/", ""},   {"b.tar.gz", ".gz"}, {".a.b", ".b"},
  };
  for (const auto& [in, out] : extnames) EXPECT_EQ(paths::extname(in), out) << in;

  EXPECT_EQ(paths::basename("/a/b.txt"), "b.txt");
  EXPECT_EQ(paths::basename("/a/b.txt", ".txt"), "b");
  EXPECT_EQ(paths::basename("/a/b/"), "b");
  EXPECT_EQ(paths::basename("/"), "");

  // The parts are joined and then normalized: "a//b/../c" becomes "a/c".
  EXPECT_EQ(paths::join({"a", "", "/b", "../c"}), "a/c");
  EXPECT_EQ(paths::join({}), ".");
  EXPECT_EQ(paths::join({"/a/", "b/"}), "/a/b/");
  // "/b" is absolute and discards what precedes it; "c/" and ".." cancel, and the trailing slash
  // goes, leaving "/b/d".
  EXPECT_EQ(paths::resolve({"a", "/b", "c/", "..", "d/"}, "/tmp"), "/b/d");
  EXPECT_EQ(paths::resolve({"x"}, "/tmp"), "/tmp/x");
  EXPECT_EQ(paths::resolve({}, "/tmp"), "/tmp");
  EXPECT_EQ(paths::resolve({"/", ".."}, "/tmp"), "/");
  EXPECT_TRUE(paths::is_absolute("/x"));
  EXPECT_FALSE(paths::is_absolute("x/y"));

  EXPECT_EQ(paths::algebra("join", {{"paths", {"/a", "b"}}})->value, "/a/b");
  EXPECT_EQ(paths::algebra("basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}})->value, "b");
  EXPECT_EQ(paths::algebra("join", {{"paths", "/a"}})->error,
            "invalid args `paths` for command `join`: expected an array of strings");
  // Three outcomes are kept apart: a value, an error for bad arguments, and an empty optional for
  // a command that algebra does not handle.
  EXPECT_FALSE(paths::algebra("resolve_directory", json::object()).has_value());
}

TEST(PathOps, KnownFolders) {
  paths::BaseFolders base;
  base.home = "/home/u";
  base.cache = "/home/u/.cache";
  base.config = "/home/u/.config";
  base.data = "/home/u/.local/share";
  base.temp = "/tmp";
  base.resource = "/opt/vantory";
  base.identifier = "com.lumaris.vantory.desktop";
  // The one user folder set here. Documents, Desktop and Pictures have no entry and fall back to a
  // fixed name under home.
  base.user_dirs[Folder::Download] = "/home/u/Téléchargements";
  // A folder may be given by number or by name, and letter case in names does not matter: 6 and
  // "Documents" lead to the same path.
  const std::pair<json, std::string> rows[] = {
      {21, "/home/u"},
      {"home", "/home/u"},
      {"Documents", "/home/u/Documents"},
      {6, "/home/u/Documents"},
      {"downloads", "/home/u/Téléchargements"},
      {7, "/home/u/Téléchargements"},
      {"desktop", "/home/u/Desktop"},
      {"pictures", "/home/u/Pictures"},
      {"appData", "/home/u/.local/share/com.lumaris.vantory.desktop"},
      {14, "/home/u/.local/share/com.lumaris.vantory.desktop"},
      {"appcache", "/home/u/.cache/com.lumaris.vantory.desktop"},
      {"appConfig", "/home/u/.config/com.lumaris.vantory.desktop"},
      {"appLog", "/home/u/.local/share/com.lumaris.vantory.desktop/logs"},
      {"temp", "/tmp"},
      {12, "/tmp"},
      {"resource", "/opt/vantory"},
      {"executable", "/home/u/.local/bin"},
  };
  for (const auto& [directory, path] : rows) {
    auto folder = paths::folder_of(directory);
    ASSERT_TRUE(folder.ok()) << directory << ": " << folder.error();
    auto got = paths::folder_path(*folder, base);
    ASSERT_TRUE(got.ok()) << directory << ": " << got.error();
    EXPECT_EQ(*got, path) << directory;
  }
  for (const json& bad : {json(0), json(24), json("nowhere"), json(-1), json(nullptr)}) {
    EXPECT_FALSE(paths::folder_of(bad).ok()) << bad;
  }
  // A valid folder can still lack a path: base.runtime was left unset, so the failure comes from
  // the second step.
  EXPECT_EQ(paths::folder_path(Folder::Runtime, base).error(),
            "the runtime folder is not known: XDG_RUNTIME_DIR is not set");
}

}  // namespace
}  // namespace vantory
