/*
 * Checks how the autostart entry is worded, switched on and off, and written to disk. Each test
 * redirects XDG_CONFIG_HOME to its own folder, so the user's real startup entries stay untouched.
 * The entry is then read back as plain text or edited by hand to imitate the desktop's settings.
 */
#include "lib/autostart/autostart_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/autostart.h"

namespace vantory {
namespace {

namespace fs = std::filesystem;

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart; leftovers under the same id are removed first. The
    // folder itself is not created, so tests begin without any entry.
    dir_ = fs::temp_directory_path() / ("vt-autostart-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir_);
  }
  // Returns an empty string when the entry can't be opened.
  std::string entry() const {
    std::ifstream in(dir_ / "autostart/Vantory.desktop");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(Autostart, EntryTexts) {
  struct Case {
    os::AutostartEntry entry;
    // The exec text is escaped twice, once for the quoted argument and once for the file's string
    // values. So $ becomes \$ and then \\$, while one backslash ends up as four. The run text adds
    // no escapes, and its empty last argument leaves just a trailing space.
    std::string run, exec;
  } cases[] = {
      {{"Vantory", "/opt/vantory/vantory", {"--minimized"}},
       "\"/opt/vantory/vantory\" --minimized",
       "Exec=\"/opt/vantory/vantory\" --minimized"},
      {{"Vantory", "/opt/vantory/vantory", {}},
       "\"/opt/vantory/vantory\"",
       "Exec=\"/opt/vantory/vantory\""},
      {{"Vantory", "/home/a b/$x`y\"\\v", {}},
       "\"/home/a b/$x`y\"\\v\"",
       "Exec=\"/home/a b/\\\\$x\\\\`y\\\\\"\\\\\\\\v\""},
      // "%" starts a field code: a literal one is doubled, in quotes or not.
      {{"Vantory", "/opt/100%/vantory", {"--minimized", "50%", "a b", ""}},
       "\"/opt/100%/vantory\" --minimized 50% a b ",
       "Exec=\"/opt/100%%/vantory\" --minimized 50%% \"a b\" \"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::run_value(c.entry), c.run);
    std::string text = os::desktop_entry_text(c.entry);
    // The newlines on both sides make the whole line match, not just a part of it.
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
  }
}

TEST_F(Autostart, EnableDisableAndTheSystemsMarker) {
  EXPECT_FALSE(*is_autostart_enabled());
  // The returned value is the state afterwards, so false here means disabled, not failed.
  EXPECT_FALSE(*update_autostart(false, true)) << "disabling a missing entry is no error";

  EXPECT_TRUE(*update_autostart(true, true));
  EXPECT_NE(entry().find("--minimized\n"), std::string::npos);
  EXPECT_TRUE(*update_autostart(true, false));
  EXPECT_EQ(entry().find("--minimized"), std::string::npos) << "no trailing argument";
  EXPECT_TRUE(*is_autostart_enabled());

  // Turned off in the desktop's startup settings: reads as disabled.
  for (const char* marker : {"X-GNOME-Autostart-enabled=false", "Hidden=true"}) {
    std::string text = entry();
    // This needs the enabled marker to be present, since replace throws when find comes back
    // empty-handed. The enabling at the end of each round restores it for the next marker.
    text.replace(text.find("X-GNOME-Autostart-enabled=true"),
                 std::string("X-GNOME-Autostart-enabled=true").size(), marker);
    std::ofstream(dir_ / "autostart/Vantory.desktop") << text;
    EXPECT_FALSE(*is_autostart_enabled()) << marker;
    EXPECT_TRUE(*update_autostart(true, true)) << "enabling writes the approved marker again";
  }

  EXPECT_FALSE(*update_autostart(false, true));
  EXPECT_FALSE(fs::exists(dir_ / "autostart/Vantory.desktop"));
}

TEST_F(Autostart, PlantedLinksAreNeverWrittenThrough) {
  fs::create_directories(dir_ / "autostart");
  fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "precious";
  // Both the temporary name and the final name lead to the victim, so writing through either would
  // change its text.
  for (const char* name : {"Vantory.desktop.tmp", "Vantory.desktop"}) {
    fs::create_symlink(victim, dir_ / "autostart" / name);
  }
  EXPECT_TRUE(*update_autostart(true, true));
  std::ifstream in(victim);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "precious");
  EXPECT_FALSE(fs::is_symlink(dir_ / "autostart/Vantory.desktop")) << "the link is replaced";
  EXPECT_NE(entry().find("--minimized\n"), std::string::npos);
  // The planted temporary link may still be there; with it gone, the entry must be the only item
  // in the folder.
  fs::remove(dir_ / "autostart/Vantory.desktop.tmp");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "autostart"), fs::directory_iterator{}), 1)
      << "no temporary file is left";
}

TEST_F(Autostart, UnwritableFolderIsAnError) {
  fs::create_directories(dir_);
  // A plain file under the folder's name makes creating the folder fail, whatever the user's
  // permissions.
  std::ofstream(dir_ / "autostart") << "a file where the folder should be";
  auto r = update_autostart(true, true);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos);
}

}  // namespace
}  // namespace vantory
