/*
 * Tests the file-system operations by name, as a caller of the service would use them. A helper
 * looks up the operation, runs the resulting job at once and returns its reply, which is then
 * compared as bytes, JSON or exact error text. Results on disk are checked by reading the files
 * separately, so a fault shared by the write and read operations cannot hide itself. The cases
 * cover path rules, reading and writing, special files, size limits, listings, renaming and
 * copying, metadata, and creating and removing folders. Expected error numbers are those of Linux.
 */
#include "lib/files/fs_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "command_support.h"
#include "special_files.h"

namespace vantory {
namespace {

using testing_support::make_fifo;
using testing_support::TempDir;
using testing_support::unless_stuck_on;
using namespace std::string_literals;

// Runs one operation of the service as the service does, on this thread.
Reply call(const std::string& op, json args) {
  // An empty result means the name is unknown; it becomes an error text of its own so that a
  // mistyped name in a test cannot pass as `<ok>`.
  auto job = fs::operation(op, std::move(args));
  if (!job) return Reply::err("<no such operation>");
  return (*job)();
}

// Folds success and failure into one string, so a single comparison covers both and a failing test
// prints the real error.
std::string error_of(const Reply& r) {
  return r.kind == Reply::Kind::Error ? r.error : "<ok>";
}

// A missing file reads as an empty string, just like an empty one; check existence separately
// where that matters.
std::string content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FsOps, RefusesRelativePathsAndUnknownOperations) {
  // An empty path counts as relative, and `~` is not expanded. The operations with two paths have
  // one relative path each, rename in the source and copy_file in the target, so both positions
  // are covered.
  const std::pair<const char*, json> rows[] = {
      {"exists", {{"path", "notes.txt"}}},
      {"read_file", {{"path", "./a"}}},
      {"mkdir", {{"path", ""}}},
      {"remove", {{"path", "~/x"}}},
      {"stat", {{"path", "a/../b"}}},
      {"rename", {{"oldPath", "a"}, {"newPath", "/b"}}},
      {"copy_file", {{"fromPath", "/a"}, {"toPath", "b"}}},
  };
  for (const auto& [op, args] : rows) {
    std::string e = error_of(call(op, args));
    // rfind with position 0 can only match at the start, so this is a prefix test; the path in the
    // middle differs from row to row.
    EXPECT_EQ(e.rfind("refused the relative path `", 0), 0u) << op << ": " << e;
    EXPECT_NE(e.find("`: file-system paths must be absolute"), std::string::npos) << op;
  }
  EXPECT_EQ(error_of(call("read_file", json::object())),
            "invalid args `path` for command `read_file`: command read_file missing required key "
            "path");
  // These names yield no job at all, so the lookup fails before the empty arguments could matter.
  for (const char* op : {"open", "read", "watch", "read_text_file_lines", "size"}) {
    EXPECT_FALSE(fs::operation(op, json::object()).has_value()) << op;
  }
}

TEST(FsOps, WritesAndReadsFilesAndFolders) {
  TempDir dir;
  std::string f = dir.file("f.bin");
  // Base64 text and byte arrays both carry bytes.
  EXPECT_EQ(error_of(call("write_file", {{"path", f}, {"data", "AP+A"}})), "<ok>");
  // `AP+A` stands for the bytes 00 FF 80, which include a NUL and are not valid UTF-8, so the read
  // must keep both the length and the raw values.
  Reply bytes = call("read_file", {{"path", f}});
  ASSERT_EQ(bytes.kind, Reply::Kind::Bytes);
  EXPECT_EQ(bytes.bytes, (std::vector<uint8_t>{0x00, 0xff, 0x80}));
  // 104 and 105 are the letters `hi`. With `append` they go after the three bytes already there,
  // giving five.
  EXPECT_EQ(error_of(call(
                "write_file",
                {{"path", f}, {"data", json::array({104, 105})}, {"options", {{"append", true}}}})),
            "<ok>");
  // The length is spelled out because the first byte is NUL and would otherwise end the string.
  EXPECT_EQ(content(f), std::string("\x00\xff\x80hi", 5));
  // Reading as text keeps the NUL but replaces each of the invalid bytes FF and 80 by U+FFFD,
  // three bytes in UTF-8. No error is raised, so text read this way is not fit for writing back a
  // binary file.
  EXPECT_EQ(call("read_text_file", {{"path", f}}).value, "\x00\xEF\xBF\xBD\xEF\xBF\xBDhi"s);

  std::string t = dir.file("t.txt");
  EXPECT_EQ(error_of(call("write_text_file", {{"path", t}, {"data", "héllo"}})), "<ok>");
  EXPECT_EQ(call("read_text_file", {{"path", t}}).value, "héllo");
  // `createNew` demands that the file is not there yet, so the existing one makes the write fail.
  EXPECT_EQ(error_of(call("write_text_file",
                          {{"path", t}, {"data", "x"}, {"options", {{"createNew", true}}}})),
            "failed to write `" + t + "`: File exists (os error 17)");
  // With `create` off, a missing file is an error instead of being made.
  EXPECT_EQ(
      error_of(call("write_file",
                    {{"path", dir.file("n")}, {"data", "AA=="}, {"options", {{"create", false}}}})),
      "failed to write `" + dir.file("n") + "`: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(call("write_file", {{"path", f}, {"data", "@@"}})),
            "invalid args `data` for command `write_file`: the text is not valid base64");
  // 256 is the first value too large for a byte; it must be refused, not wrapped to 0.
  EXPECT_EQ(error_of(call("write_file", {{"path", f}, {"data", json::array({256})}})),
            "invalid args `data` for command `write_file`: the array holds a value that is not a "
            "byte (0 to 255)");

  // Reading a folder fails as reading.
  std::string d = dir.path().string();
  EXPECT_EQ(error_of(call("read_file", {{"path", d}})),
            "failed to read `" + d + "`: Is a directory (os error 21)");
  EXPECT_EQ(error_of(call("read_text_file", {{"path", dir.file("missing")}})),
            "failed to read `" + dir.file("missing") + "`: No such file or directory (os error 2)");

  ASSERT_EQ(::symlink(f.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  Reply listing = call("read_dir", {{"path", d}});
  ASSERT_EQ(error_of(listing), "<ok>");
  std::vector<std::string> rows;
  // Each flag that is set adds a word, so an entry with two kinds, such as a link also reported as
  // a file, would not match the expected rows.
  for (const auto& e : listing.value) {
    rows.push_back(e["name"].get<std::string>() + (e["isDirectory"].get<bool>() ? " dir" : "") +
                   (e["isFile"].get<bool>() ? " file" : "") +
                   (e["isSymlink"].get<bool>() ? " link" : ""));
  }
  // Folder listings come in no fixed order.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"f.bin file", "link link", "sub dir", "t.txt file"}));
  // Each entry carries its own facts, as lstat gives them: a link's are the link's, not its
  // target's.
  for (const auto& e : listing.value) {
    std::string path = d + "/" + e["name"].get<std::string>();
    Reply own = call("lstat", {{"path", path}});
    ASSERT_EQ(error_of(own), "<ok>");
    for (const char* fact : {"size", "mtime", "ino"}) {
      EXPECT_EQ(e[fact], own.value[fact]) << path << " " << fact;
    }
  }
  // Returns a copy of the entry, or null for an unknown name, so the comparisons below fail
  // instead of using another entry's values.
  auto entry = [&](const std::string& name) {
    for (const auto& e : listing.value) {
      if (e["name"] == name) return e;
    }
    return json();
  };
  // The size of a symbolic link is the length of the target path it stores, here the path of
  // f.bin.
  EXPECT_EQ(entry("link")["size"], f.size());
  EXPECT_NE(entry("link")["ino"], entry("f.bin")["ino"]);

  EXPECT_EQ(call("exists", {{"path", f}}).value, true);
  EXPECT_EQ(call("exists", {{"path", dir.file("missing")}}).value, false);
  // f.bin is a file, so nothing can lie below it. The system reports that differently from a
  // missing name, yet the answer must be a plain false, not an error.
  EXPECT_EQ(call("exists", {{"path", f + "/below"}}).value, false);
}

// Neither a FIFO (no writer: the open would wait for one) nor a device (endless
// or empty) is read; each read fails at once.
TEST(FsOps, ReadsRegularFilesOnly) {
  TempDir dir;
  std::string fifo = make_fifo(dir.file("fifo"));
  std::string to = dir.file("copy");
  const std::pair<std::string, const char*> sources[] = {
      {fifo, "Not a regular file (a FIFO)"},
      {"/dev/null", "Not a regular file (a character device)"},
  };
  for (const auto& [path, why] : sources) {
    struct Row {
      const char* op;
      json args;
      std::string failure;
    };
    const Row rows[] = {
        {"read_file", {{"path", path}}, "failed to read `" + path},
        {"read_text_file", {{"path", path}}, "failed to read `" + path},
        {"copy_file",
         {{"fromPath", path}, {"toPath", to}},
         "failed to copy `" + path + "` to `" + to},
    };
    for (const auto& row : rows) {
      // The operations run under a guard given the FIFO, as an open that waits for a writer would
      // otherwise hang the whole test run.
      std::string e = unless_stuck_on(fifo, [&] { return error_of(call(row.op, row.args)); });
      EXPECT_EQ(e, row.failure + "`: " + why) << row.op;
    }
  }
  // No copy may leave an empty target behind, so the source has to be checked before the target is
  // created.
  EXPECT_FALSE(std::filesystem::exists(to));
}

// Read to the end, whatever size the file reports, and no further than the limit.
TEST(FsOps, ReadFileStopsAtItsLimit) {
  TempDir dir;
  std::string content(200000, '\0');
  // 13 is odd, so the pattern passes through all byte values and misplaced blocks are likely to be
  // noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
  std::string f = dir.write("f", content);
  Reply whole = call("read_file", {{"path", f}});
  ASSERT_EQ(error_of(whole), "<ok>");
  EXPECT_EQ(whole.bytes, std::vector<uint8_t>(content.begin(), content.end()));
  // The limit itself is still allowed: 200000 bytes pass with a limit of 200000 and fail with
  // 199999. Going over it is an error, never a shortened result.
  EXPECT_EQ(fs::read_file(f, content.size()).ok(), true);
  EXPECT_EQ(fs::read_file(f, content.size() - 1).error(),
            "failed to read `" + f + "`: the file is larger than the read limit of 199999 bytes");

  // /proc files report a size of 0.
  const std::string status = "/proc/self/status";
  // Code that trusted the reported size would return nothing here; the first line of this file
  // starts with `Name:`.
  auto proc = fs::read_file(status);
  ASSERT_TRUE(proc.ok()) << proc.error();
  EXPECT_EQ(std::string(proc->begin(), proc->end()).rfind("Name:", 0), 0u);
  // The reported size of 0 is below the limit, so the bytes actually read have to be counted.
  EXPECT_EQ(fs::read_file(status, 10).error(),
            "failed to read `" + status + "`: the file is larger than the read limit of 10 bytes");

  // A sparse file over the service's limit.
  std::string big = dir.write("big", "");
  // Extending by truncate sets the length without writing data, so one byte over 256 MiB costs
  // hardly any disk space.
  ASSERT_EQ(::truncate(big.c_str(), fs::kMaxReadFileBytes + 1), 0);
  const std::string too_large = "`: the file is larger than the read limit of 268435456 bytes";
  EXPECT_EQ(error_of(call("read_file", {{"path", big}})), "failed to read `" + big + too_large);
  EXPECT_EQ(error_of(call("read_text_file", {{"path", big}})),
            "failed to read `" + big + too_large);
}

// `x\xff` and `x\uFFFD` are two files; a listing that showed both as `x\uFFFD`
// would lead the reader of the first to the second.
TEST(FsOps, ReadDirLeavesOutNamesThatAreNotUtf8) {
  TempDir dir;
  // This name and the next hold bytes that can never occur in UTF-8. Linux file names are plain
  // bytes, so such files can exist.
  dir.write("x\xff", "raw bytes");
  dir.write("x\xff\xfe", "more raw bytes");
  std::string text = dir.write("x\xEF\xBF\xBD", "text");
  std::string d = dir.path().string();
  ::testing::internal::CaptureStderr();
  Reply listing = call("read_dir", {{"path", d}});
  // The capture is ended before the first ASSERT, which could otherwise leave the test with stderr
  // still redirected.
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(error_of(listing), "<ok>");
  ASSERT_EQ(listing.value.size(), 1u) << listing.value.dump();
  EXPECT_EQ(listing.value[0]["name"], "x\xEF\xBF\xBD");
  // Opening the listed name must lead to the file whose name really contains U+FFFD.
  EXPECT_EQ(content(d + "/" + listing.value[0]["name"].get<std::string>()), "text");
  // The omission is not silent: the log gives the number of entries left out and the folder, but
  // not the names.
  EXPECT_EQ(log,
            "[fs] read_dir left out 2 entries of `" + d + "` whose names are not valid UTF-8\n");
}

TEST(FsOps, RenameReplacesAndCopyKeepsTheSource) {
  TempDir dir;
  std::string a = dir.write("a", "new"), b = dir.write("b", "old");
  // An unusual mode that can be followed: the rename carries it from `a` to `b`, and the copy must
  // give it to `c`.
  ASSERT_EQ(::chmod(a.c_str(), 0640), 0);
  EXPECT_EQ(error_of(call("rename", {{"oldPath", a}, {"newPath", b}})), "<ok>");
  EXPECT_EQ(content(b), "new");
  EXPECT_FALSE(std::filesystem::exists(a));
  // The source is gone after the first rename, so repeating it fails.
  EXPECT_EQ(error_of(call("rename", {{"oldPath", a}, {"newPath", b}})),
            "failed to rename `" + a + "` to `" + b + "`: No such file or directory (os error 2)");

  // Longer than the new content on purpose: a copy that did not cut the old file would leave its
  // tail behind.
  std::string c = dir.write("c", "stale, longer content");
  EXPECT_EQ(error_of(call("copy_file", {{"fromPath", b}, {"toPath", c}})), "<ok>");
  EXPECT_EQ(content(c), "new");
  struct stat st {};
  ASSERT_EQ(::stat(c.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. `c` existed before, so the mode
  // must be set on it explicitly; creating the file with a mode would not have changed it.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Copying a file onto itself has to be caught before the target is emptied, or the source would
  // be lost; the content is checked again below.
  EXPECT_EQ(error_of(call("copy_file", {{"fromPath", b}, {"toPath", b}})),
            "failed to copy `" + b + "` to `" + b + "`: they are the same file");
  EXPECT_EQ(content(b), "new");
  EXPECT_EQ(
      error_of(call("copy_file", {{"fromPath", dir.path().string()}, {"toPath", c}})),
      "failed to copy `" + dir.path().string() + "` to `" + c + "`: Is a directory (os error 21)");

  // `len` is the new length, so 2 turns `new` into `ne`. Left out, it counts as 0 and empties the
  // file.
  EXPECT_EQ(error_of(call("truncate", {{"path", c}, {"len", 2}})), "<ok>");
  EXPECT_EQ(content(c), "ne");
  EXPECT_EQ(error_of(call("truncate", {{"path", c}})), "<ok>");
  EXPECT_EQ(content(c), "");
}

TEST(FsOps, StatInMilliseconds) {
  TempDir dir;
  std::string f = dir.write("f", "12345");
  // Access time first, then modification time, each in seconds and nanoseconds. In milliseconds,
  // 5000000 ns add 5, and 123456789 ns add 123 with the rest cut off.
  struct timespec times[2] = {{1600000000, 5000000}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
  ASSERT_EQ(::symlink(f.c_str(), dir.file("l").c_str()), 0);

  // stat goes through the link, so kind, size, times and mode are those of the file; lstat below
  // describes the link itself.
  Reply r = call("stat", {{"path", dir.file("l")}});
  ASSERT_EQ(error_of(r), "<ok>");
  const json& s = r.value;
  EXPECT_EQ(s["isFile"], true);
  EXPECT_EQ(s["isSymlink"], false);
  EXPECT_EQ(s["size"], 5);
  EXPECT_EQ(s["mtime"], 1700000000123);
  EXPECT_EQ(s["atime"], 1600000000005);
  // Not every file system records a creation time, so null is accepted beside an integer.
  EXPECT_TRUE(s["birthtime"].is_null() || s["birthtime"].is_number_integer());
  EXPECT_EQ(s["readonly"], true);
  EXPECT_EQ(s["mode"].get<unsigned>() & 07777, 0444u);

  Reply l = call("lstat", {{"path", dir.file("l")}});
  EXPECT_EQ(l.value["isSymlink"], true);
  EXPECT_EQ(l.value["isFile"], false);
  EXPECT_EQ(error_of(call("stat", {{"path", dir.file("none")}})),
            "failed to stat `" + dir.file("none") + "`: No such file or directory (os error 2)");
  EXPECT_EQ(call("stat", {{"path", dir.path().string()}}).value["isDirectory"], true);
}

TEST(FsOps, MkdirAndRemove) {
  TempDir dir;
  std::string deep = dir.file("a/b/c");
  // Without `recursive` only the last folder is made, and here its parents are missing.
  EXPECT_EQ(error_of(call("mkdir", {{"path", deep}})),
            "failed to create directory `" + deep + "`: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(call("mkdir", {{"path", deep}, {"options", {{"recursive", true}}}})), "<ok>");
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  // With `recursive` an existing folder is a success, even when written with a trailing slash;
  // without it the same call fails as already existing.
  EXPECT_EQ(error_of(call("mkdir", {{"path", deep + "/"}, {"options", {{"recursive", true}}}})),
            "<ok>");
  EXPECT_EQ(error_of(call("mkdir", {{"path", deep}})),
            "failed to create directory `" + deep + "`: File exists (os error 17)");
  std::string file = dir.write("file", "x");
  // `recursive` creates missing parents but cannot turn a regular file into one.
  EXPECT_EQ(error_of(call("mkdir", {{"path", file + "/x"}, {"options", {{"recursive", true}}}})),
            "failed to create directory `" + file + "/x`: Not a directory (os error 20)");

  // A link inside the tree is removed, its target kept.
  TempDir outside;
  std::string kept = outside.write("kept", "safe");
  // The link leads to a folder outside the tree, so a removal that followed it would delete
  // `kept`.
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("a/b/c/out").c_str()), 0);
  dir.write("a/b/c/f", "x");
  std::string a = dir.file("a");
  // A folder with content is left alone unless `recursive` is given.
  EXPECT_EQ(error_of(call("remove", {{"path", a}})),
            "failed to remove `" + a + "`: Directory not empty (os error 39)");
  EXPECT_EQ(error_of(call("remove", {{"path", a}, {"options", {{"recursive", true}}}})), "<ok>");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(content(kept), "safe");
  EXPECT_EQ(error_of(call("remove", {{"path", file}})), "<ok>");
  // `recursive` does not excuse a missing path: removing the file again is still an error.
  EXPECT_EQ(error_of(call("remove", {{"path", file}, {"options", {{"recursive", true}}}})),
            "failed to remove `" + file + "`: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantory
