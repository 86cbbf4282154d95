/*
 * Checks a registry kept as a JSON file. Changes go through a Registry object to the file, and a
 * second object on the same path sees them, so the tests often reopen it to prove what was stored.
 * They also cover names that ignore letter case, files that cannot be read as a registry, and
 * changes made by several processes at once.
 */
#include "os/registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "command_support.h"

namespace vantory::os {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

std::string read(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path).rdbuf();
  return ss.str();
}

TEST(Registry, ValuesOfEveryTypeSurviveTheFile) {
  TempDir dir;
  // The folder "sub" does not exist yet; the first change has to create it.
  Registry reg(dir.file("sub/registry.json"));
  const char* key = "Software\\Vantory\\Test";
  ASSERT_TRUE(reg.create_key(key).ok());
  // Covers what a text format could easily lose: the unnamed value, quotes and non-ASCII letters,
  // a number above the signed 32-bit range, and bytes that are not valid UTF-8. The %SYSTEMROOT%
  // text must come back unexpanded.
  const std::pair<const char*, RegValue> rows[] = {
      {"", RegValue::sz("unnamed")},
      {"Text", RegValue::sz("Grüße \"quoted\"")},
      {"Path", RegValue::expand_sz("%SYSTEMROOT%\\system32")},
      {"Flag", RegValue::dword_of(0xF07F004D)},
      {"Blob", RegValue::binary_of({0, 1, 0xfe, 0xff})},
      {"Empty", RegValue::sz("")},
  };
  for (const auto& [name, value] : rows) ASSERT_TRUE(reg.set_value(key, name, value).ok());

  // A new object holds nothing from the first, so these values come from the file. The names must
  // come back in the order in which they were set.
  Registry again(dir.file("sub/registry.json"));
  for (const auto& [name, value] : rows) EXPECT_EQ(again.get_value(key, name), value) << name;
  EXPECT_EQ(again.value_names(key),
            (std::vector<std::string>{"", "Text", "Path", "Flag", "Blob", "Empty"}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("sub/registry.json.tmp")));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("sub"))) {
    files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"registry.json", "registry.json.lock"}))
      << "no temporary file is left behind";
}

TEST(Registry, NamesIgnoreLetterCaseAndKeepTheirSpelling) {
  TempDir dir;
  Registry reg(dir.file("r.json"));
  ASSERT_TRUE(reg.create_key("Software\\Classes\\CLSID").ok());
  // Differs from the first path only in case, so just Sub is new. The names keep the spelling of
  // the first creation, as the next line shows.
  ASSERT_TRUE(reg.create_key("SOFTWARE\\classes\\clsid\\Sub").ok());
  EXPECT_EQ(reg.subkey_names("software"), (std::vector<std::string>{"Classes"}));
  EXPECT_EQ(reg.subkey_names("Software\\Classes\\CLSID"), (std::vector<std::string>{"Sub"}));
  ASSERT_TRUE(reg.set_value("software\\CLASSES", "Value", RegValue::dword_of(1)).ok());
  // Hits the same value as the line above: the data becomes 2, while the name stays "Value".
  ASSERT_TRUE(reg.set_value("Software\\Classes", "VALUE", RegValue::dword_of(2)).ok());
  EXPECT_EQ(reg.value_names("Software\\Classes"), (std::vector<std::string>{"Value"}));
  EXPECT_EQ(reg.get_value("Software\\Classes", "value"), RegValue::dword_of(2));
}

TEST(Registry, DeletingValuesAndTrees) {
  TempDir dir;
  Registry reg(dir.file("r.json"));
  // One call creates the missing parents A and A\B as well.
  ASSERT_TRUE(reg.create_key("A\\B\\C").ok());
  ASSERT_TRUE(reg.set_value("A\\B", "v", RegValue::sz("x")).ok());
  ASSERT_TRUE(reg.set_value("A", "keep", RegValue::sz("y")).ok());

  EXPECT_FALSE(reg.set_value("A\\Missing", "v", RegValue::sz("x")).ok())
      << "values need an existing key";
  EXPECT_TRUE(reg.delete_value("a\\b", "V").ok());
  EXPECT_FALSE(reg.delete_value("A\\B", "v").ok()) << "already gone";
  EXPECT_TRUE(reg.key_exists("A\\B\\C"));
  // Removes B together with its subkey C, which delete_value had left alone; the parent A and its
  // value stay.
  EXPECT_TRUE(reg.delete_tree("a\\B").ok());
  EXPECT_FALSE(reg.key_exists("A\\B"));
  EXPECT_FALSE(reg.key_exists("A\\B\\C"));
  EXPECT_FALSE(reg.delete_tree("A\\B").ok());
  EXPECT_EQ(reg.get_value("A", "keep"), RegValue::sz("y"));
}

// Files that hold no registry tree: the change that finds one fails and names
// where the file was kept; the file is never overwritten; the next change
// starts a new tree.
TEST(Registry, ADamagedFileIsNeverOverwritten) {
  // Four million nested arrays are valid JSON, but a parser or destructor that recursed once per
  // level would run out of stack.
  const std::string deep = std::string(4'000'000, '[') + std::string(4'000'000, ']');
  // From text that is not JSON, through a wrong top level and a wrong type for values, to nesting
  // that is too deep or sits where the key A should be an object.
  const std::string cases[] = {
      "{ not json",
      "[]",
      R"({"keys":{},"values":[]})",
      deep,
      R"({"keys":{"A":)" + std::string(200, '[') + std::string(200, ']') + R"(},"values":{}})",
  };
  for (const auto& content : cases) {
    TempDir dir;
    std::string file = dir.write("r.json", content);
    Registry reg(file);
    auto started = std::chrono::steady_clock::now();
    // A read answers false and leaves the file alone. Had it moved the file aside, create_key
    // below would find none and succeed.
    EXPECT_FALSE(reg.key_exists("A"));
    auto error = reg.create_key("A");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
        << "deep nesting fails fast";
    // Prints the first 40 characters only, as one case is eight million bytes long.
    ASSERT_FALSE(error.ok()) << content.substr(0, 40);
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind("r.json.corrupt-", 0) == 0) {
        aside.push_back(e.path().string());
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read(aside[0]), content) << "kept, byte for byte";
    // The message must give the full path of the kept copy, so that its content can be found
    // again.
    EXPECT_NE(error.error().find(aside[0]), std::string::npos) << error.error();
    EXPECT_FALSE(std::filesystem::exists(file));

    EXPECT_TRUE(reg.create_key("A").ok()) << "a new tree";
    EXPECT_TRUE(reg.key_exists("A"));
    EXPECT_EQ(read(aside[0]), content);
  }
}

TEST(Registry, AFileDamagedTwiceInASecondKeepsBothCopies) {
  TempDir dir;
  Registry reg(dir.file("r.json"));
  for (const char* content : {"first", "second"}) {
    dir.write("r.json", content);
    // check also moves a damaged file aside. Both rounds normally fall within one second, so a
    // name made from the time in seconds alone would let the second copy replace the first.
    ASSERT_FALSE(reg.check().ok());
  }
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().rfind("r.json.corrupt-", 0) == 0) {
      kept.push_back(read(e.path().string()));
    }
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(reg.check().ok()) << "no file: nothing to complain about";
}

// Registrations of separate processes at the same moment keep one another's values.
TEST(Registry, ConcurrentChangesOfSeveralProcessesAreAllKept) {
  TempDir dir;
  std::string file = dir.file("r.json");
  // The pipe is a starting gate. Nothing is ever written to it: a child's read returns once every
  // copy of the write end is closed, which is why each child closes its own first and the parent
  // closes the last.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  constexpr int kProcesses = 20;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // all start together when the gate closes
      Registry reg(file);
      std::string key = "Software\\Test\\P" + std::to_string(i);
      // The child reports through its exit status and leaves by _exit, so that it does not run the
      // exit handlers and static destructors inherited from the parent.
      bool ok = reg.create_key(key).ok() && reg.set_value(key, "n", RegValue::dword_of(i)).ok();
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // All children must have finished before the file is read below.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Registry reg(file);
  // If a process saved a tree it had read before another one's change, that other key would be
  // missing and the count would fall below 20.
  EXPECT_EQ(reg.subkey_names("Software\\Test").size(), static_cast<size_t>(kProcesses));
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(reg.get_value("Software\\Test\\P" + std::to_string(i), "n"), RegValue::dword_of(i));
  }
}

TEST(Registry, FileComesFromTheEnvironment) {
  TempDir dir;
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    ::unsetenv("VANTORY_REGISTRY_FILE");
    EXPECT_EQ(Registry::default_file(), dir.path().string() + "/vantory/registry.json");
    // The explicit file wins over the folder from XDG_CONFIG_HOME, which is still set here.
    ScopedEnv file("VANTORY_REGISTRY_FILE", dir.file("chosen.json"));
    EXPECT_EQ(Registry::current_user().file(), dir.file("chosen.json"));
  }
}

}  // namespace
}  // namespace vantory::os
