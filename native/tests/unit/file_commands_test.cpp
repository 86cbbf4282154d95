/*
 * Exercises the file commands: reading a byte range, computing a checksum, and showing a path in
 * the file manager. Functions are called directly for exact values and errors, and again through
 * the dispatcher to check the form of the reply. Files live in temporary folders, and the file
 * manager is replaced by a shell script named in an environment variable, whose log shows the
 * arguments it was given. One test drives run_blocking itself to see how a panic inside a job
 * becomes an error reply.
 */
#include "lib/files/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "command_support.h"
#include "lib/core/blocking_command.h"
#include "lib/core/panic.h"
#include "special_files.h"

namespace vantory {
namespace {

using namespace std::chrono_literals;
using testing_support::error_of;
using testing_support::invoke;
using testing_support::make_fifo;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::unless_stuck_on;

// The system's error text followed by the errno number, as it ends up inside the commands'
// messages.
const char* kEnoent = "No such file or directory (os error 2)";
const char* kEisdir = "Is a directory (os error 21)";

std::string text_of(const std::vector<uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

TEST(ReadFileChunk, Ranges) {
  TempDir dir;
  std::string f = dir.write("f", "0123456789");
  struct Row {
    uint64_t offset, size;
    const char* bytes;
  };
  // A range is cut at the end of the file: from offset 8, ten bytes asked for give the two that
  // remain. Starting at or past the end is an empty success, not an error. The UINT64_MAX sizes
  // rule out reserving the asked size up front, and in the last row offset + size would wrap round
  // to 2^40 - 1, so the sum cannot be used unchecked.
  const Row rows[] = {
      {0, 4, "0123"},
      {8, 10, "89"},
      {10, 5, ""},
      {100, 5, ""},
      {3, 0, ""},
      {0, UINT64_MAX, "0123456789"},
      {uint64_t{1} << 40, UINT64_MAX, ""},
  };
  for (const auto& row : rows) {
    auto got = read_file_chunk(f, row.offset, row.size);
    ASSERT_TRUE(got.ok()) << row.offset << "+" << row.size << ": " << got.error();
    EXPECT_EQ(text_of(*got), row.bytes) << row.offset << "+" << row.size;
  }
}

TEST(ReadFileChunk, Failures) {
  TempDir dir;
  std::string f = dir.write("f", "x");
  EXPECT_EQ(read_file_chunk(dir.file("missing"), 0, 1).error(),
            std::string("Failed to open file: ") + kEnoent);
  // Linux lets a folder be opened for reading, so the refusal has to be made separately and still
  // be worded as a failure to open.
  EXPECT_EQ(read_file_chunk(dir.path().string(), 0, 1).error(),
            std::string("Failed to open file: ") + kEisdir);
  // 2^63 is one more than a signed 64-bit file offset can hold, so the seek is what fails.
  EXPECT_EQ(read_file_chunk(f, uint64_t{1} << 63, 1).error(),
            "Failed to seek file: Invalid argument (os error 22)");
}

// Regular files only: a FIFO would block the open, a device may never end.
TEST(FileCommands, RefuseSpecialFilesAndUnsafePaths) {
  TempDir dir;
  std::string fifo = make_fifo(dir.file("fifo"));
  // The explicit length of 2 keeps the NUL and the `x` after it. Since `f` exists, code that cut
  // the path at the NUL would read that file and succeed instead of refusing.
  const std::string with_nul = dir.file("f") + std::string("\0x", 2);
  const std::pair<std::string, std::string> rows[] = {
      {fifo, "Not a regular file (a FIFO)"},
      {"/dev/null", "Not a regular file (a character device)"},
      {with_nul, "refused the path `" + with_nul + "`: it contains a NUL character"},
  };
  dir.write("f", "content");
  for (const auto& [path, why] : rows) {
    EXPECT_EQ(unless_stuck_on(fifo, [&] { return read_file_chunk(path, 0, 4).error(); }),
              "Failed to open file: " + why);
    EXPECT_EQ(unless_stuck_on(fifo, [&] { return compute_file_checksum(path).error(); }),
              "Failed to open file for checksum: " + why);
  }
  // Relative to whatever folder the process happens to be in.
  auto cwd = std::filesystem::current_path();
  // The working folder belongs to the whole process and is put back at the end; only EXPECT is
  // used in between, so a failed check cannot skip that. `f` does exist here, which shows that the
  // form of the path is refused, not a missing file.
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(read_file_chunk("f", 0, 4).error(),
            "Failed to open file: refused the relative path `f`: file-system paths must be "
            "absolute");
  EXPECT_EQ(error_of(invoke("read_file_chunk", {{"path", "./f"}, {"offset", 0}, {"size", 4}})),
            "Failed to open file: refused the relative path `./f`: file-system paths must be "
            "absolute");
  std::filesystem::current_path(cwd);
}

TEST(ReadFileChunk, LargeRangesComeWholeFromOneCall) {
  TempDir dir;
  // The extra 17 bytes keep the length from being a multiple of a round buffer size, so the last
  // read is a partial one.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // Multiplying by an odd number runs through all 256 byte values before repeating, so lost,
  // repeated or shifted pieces show up unless they are off by a multiple of 256.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::string f = dir.write("big", content);
  // Asks for 5 bytes more than are left after the offset, so the answer must be the whole rest of
  // the file.
  auto got = read_file_chunk(f, 5, content.size());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(text_of(*got), content.substr(5));
}

TEST(ReadFileChunk, ThroughTheDispatcherAnswersBytes) {
  TempDir dir;
  // Bytes that are not valid UTF-8, which a reply in JSON text could not carry unchanged.
  std::string f = dir.write("f", "\x01\xff\x80");
  Reply r = invoke("read_file_chunk", {{"path", f}, {"offset", 1}, {"size", 8}});
  ASSERT_EQ(r.kind, Reply::Kind::Bytes) << r.error;
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0xff, 0x80}));
  // Offset 3 is exactly the file's length, so the answer is empty.
  EXPECT_EQ(invoke("read_file_chunk", {{"path", f}, {"offset", 3}, {"size", 8}}).bytes.size(), 0u);
}

// SHA-256 digests in lower-case hex: the empty file, a short one, and one long enough to need
// several updates of the hash.
TEST(ComputeFileChecksum, Digests) {
  TempDir dir;
  const std::pair<std::string, const char*> rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Crosses several 256 KiB reads and 64 KiB pieces.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [content, digest] : rows) {
    std::string f = dir.write("f", content);
    auto got = compute_file_checksum(f);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, digest);
    // Checked before the value so that a failure prints its error text instead of a puzzling
    // mismatch with the digest.
    EXPECT_EQ(error_of(invoke("compute_file_checksum", {{"path", f}})), "<ok>");
    EXPECT_EQ(invoke("compute_file_checksum", {{"path", f}}).value, digest);
  }
}

TEST(ComputeFileChecksum, Failures) {
  TempDir dir;
  EXPECT_EQ(compute_file_checksum(dir.file("missing")).error(),
            std::string("Failed to open file for checksum: ") + kEnoent);
  EXPECT_EQ(compute_file_checksum(dir.path().string()).error(),
            std::string("Failed to open file for checksum: ") + kEisdir);
}

// A job that panics or is cancelled answers the command's join text.
TEST(BlockingCommands, JoinFailuresCarryTheCommandsPrefix) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().string());  // the panic report lands here
  struct Row {
    JoinText join;
    const char* pattern;
  };
  const Row rows[] = {
      {JoinText::AsyncTask, "Async task failed: task [0-9]+ panicked with message disk gone"},
      {JoinText::Checksum,
       "Async checksum task failed: task [0-9]+ panicked with message disk gone"},
      {JoinText::Reason, "task [0-9]+ panicked with message disk gone"},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& row : rows) {
    // The callback holds a reference to this promise and may run on another thread. The get()
    // below waits for the answer, so the promise is not destroyed before it is set.
    std::promise<Reply> p;
    CommandCall call{"cmd",  json::object(), false,
                     "main", nullptr,        [&](Reply r) { p.set_value(std::move(r)); }};
    run_blocking(
        std::move(call),
        [](CommandCall&) -> Expected<BlockingJob> {
          // The outer function turns the call into a job, the inner one is the job. The panic has
          // to happen in the inner one to be reported as a failed task.
          return BlockingJob([]() -> Reply { panic("disk gone"); });
        },
        row.join);
    Reply r = p.get_future().get();
    // The task number varies from run to run, hence a pattern. regex_match must cover the whole
    // text, so a wrong or additional prefix fails.
    EXPECT_TRUE(std::regex_match(r.error, std::regex(row.pattern))) << r.error;
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(join_failure_text(JoinText::AsyncTask, "task 7 was cancelled"),
            "Async task failed: task 7 was cancelled");
}

// A recording stand-in for the file manager: appends its argv to a log; the
// D-Bus request fails when `dbus_fails`.
std::string recorder(const TempDir& dir, bool dbus_fails) {
  // Each run adds one line with every argument followed by `|`. The line is written before the
  // script may exit with 1, so a failed D-Bus request is logged as well.
  std::string script = dir.file("reveal.sh");
  std::ofstream(script) << "#!/bin/sh\n"
                        << "printf '%s|' \"$@\" >> '" << dir.file("reveal.log") << "'\n"
                        << "echo >> '" << dir.file("reveal.log") << "'\n"
                        << (dbus_fails ? "[ \"$1\" = call ] && exit 1\n" : "") << "exit 0\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

// The program may still be writing when the command has answered, so the log is polled for up to
// about 3 seconds (300 times 10 ms). Newlines are counted because the script writes the arguments
// first and the line end separately. After the last try the text found so far is returned, and the
// caller's comparison fails with it.
std::string wait_for_lines(const std::string& log, size_t lines) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(10ms);
  }
  return text;
}

TEST(ShowInFolder, RevealsThroughTheFileManager) {
  TempDir dir;
  // The space here and the apostrophe in the file name below need escaping in a file URI, as `%20`
  // and `%27`. An unescaped apostrophe would also end the quoted string in the argument list.
  std::string folder = dir.path().string() + "/my dir";
  std::filesystem::create_directory(folder);
  std::string file = dir.write("my dir/a'b.txt", "x");
  std::string uri_folder = "file://" + dir.path().string() + "/my%20dir";
  const std::string dbus =
      "call|--session|--dest|org.freedesktop.FileManager1|--object-path|/org/freedesktop/"
      "FileManager1|--method|org.freedesktop.FileManager1.";
  {
    ScopedEnv program("VANTORY_REVEAL_PROGRAM", recorder(dir, false));
    // A folder is opened itself through ShowFolders, while a file is selected through ShowItems.
    // The double bar in the expected lines comes from an empty last argument.
    EXPECT_TRUE(invoke("show_in_folder", {{"path", folder}}).value.is_null());
    EXPECT_EQ(wait_for_lines(dir.file("reveal.log"), 1),
              dbus + "ShowFolders|['" + uri_folder + "']||\n");
    // Clears the log so that waiting for one line cannot be satisfied by the previous run.
    std::filesystem::remove(dir.file("reveal.log"));
    EXPECT_TRUE(invoke("show_in_folder", {{"path", file}}).value.is_null());
    EXPECT_EQ(wait_for_lines(dir.file("reveal.log"), 1),
              dbus + "ShowItems|['" + uri_folder + "/a%27b.txt']||\n");
    std::filesystem::remove(dir.file("reveal.log"));
  }
  {
    // Now the D-Bus request fails, so two lines are expected: the failed request, then a second
    // run with the containing folder as its only argument. The comparison starts after the first
    // line end.
    ScopedEnv program("VANTORY_REVEAL_PROGRAM", recorder(dir, true));
    EXPECT_TRUE(invoke("show_in_folder", {{"path", file}}).value.is_null());
    std::string log = wait_for_lines(dir.file("reveal.log"), 2);
    EXPECT_EQ(log.substr(log.find('\n') + 1), folder + "|\n") << "the folder's default handler";
  }
}

TEST(ShowInFolder, Failures) {
  TempDir dir;
  // The doubled slash must come back in the message, which shows the path is echoed as given, not
  // tidied up.
  std::string missing = dir.path().string() + "//no/such";
  EXPECT_EQ(error_of(invoke("show_in_folder", {{"path", missing}})),
            "Path does not exist: " + missing);
  // The folder exists this time, so the error is that of starting the program, and it is passed on
  // without a prefix.
  ScopedEnv program("VANTORY_REVEAL_PROGRAM", dir.file("no-such-program"));
  EXPECT_EQ(error_of(invoke("show_in_folder", {{"path", dir.path().string()}})), kEnoent);
}

}  // namespace
}  // namespace vantory
