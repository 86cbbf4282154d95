/*
 * Turns login autostart on and off by writing, deleting and reading one .desktop file per entry
 * name. Enabling builds the whole text in memory and swaps it in through a temporary file. The
 * query reads the file line by line, because a desktop environment may have changed it since. No
 * state is kept in the process: the file is the sole record, and all three operations find it
 * through autostart_file.
 */
#include "os/autostart.h"

#include "os/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantory::os {

namespace {

namespace fs = std::filesystem;

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string config_home() {
  // A variable that is set but empty counts as unset and falls back to HOME.
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x) return x;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

// A word of an Exec line: in double quotes (", `, $ and \ escaped) when asked
// or when it holds a character the desktop entry format reserves; a literal
// "%" is doubled, since "%" starts a field code.
std::string exec_word(const std::string& word, bool quote) {
  quote =
      quote || word.empty() || word.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`") != std::string::npos;
  std::string out = quote ? "\"" : "";
  for (char c : word) {
    // The backslash goes in just inside quotes, where the format gives it this meaning; a word
    // that holds one of these characters has already been forced into quotes above.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return quote ? out + "\"" : out;
}

// A desktop-entry string value: backslashes doubled, line breaks escaped.
std::string entry_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Dropping a trailing "\r" lets files with CRLF line ends parse; tabs are left in place.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

}  // namespace

std::string run_value(const AutostartEntry& entry) {
  std::string text = "\"" + entry.path + "\"";
  if (!entry.args.empty()) {
    text += ' ';
    // Arguments are joined as they stand, without the quoting that the Exec line gets.
    for (size_t i = 0; i < entry.args.size(); ++i) text += (i ? " " : "") + entry.args[i];
  }
  return text;
}

std::string autostart_file(const std::string& name) {
  return config_home() + "/autostart/" + name + ".desktop";
}

std::string desktop_entry_text(const AutostartEntry& entry) {
  // Two layers of escaping apply: exec_word for the command line, then entry_value for the file's
  // string syntax. A path /opt/a$b becomes "/opt/a\$b" here and is written as "/opt/a\\$b".
  std::string exec = exec_word(entry.path, true);
  for (const auto& a : entry.args) exec += " " + exec_word(a, false);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         entry_value(entry.name) +
         "\n"
         "Exec=" +
         entry_value(exec) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n"
         "Hidden=false\n";
}

Expected<void> enable_autostart(const AutostartEntry& entry) {
  std::string file = autostart_file(entry.name);
  std::error_code ec;
  fs::create_directories(fs::path(file).parent_path(), ec);
  if (ec) return Err{os_error(ec.value())};
  // A new file of a random name, created exclusively without following links,
  // then renamed over the entry: nothing planted at either name is written through.
  std::string tmp = file + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Err{os_error(errno)};
  // mkostemp creates the file readable by its owner alone, so the mode is widened to 0644 before
  // the rename publishes it.
  bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, desktop_entry_text(entry));
  // Saved now because the close and unlink below may overwrite errno.
  int err = errno;
  // A close failure counts, since a delayed write error can surface there, but it does not replace
  // an earlier error.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // Both names are in the same directory, so the rename replaces the entry in one step: a reader
  // sees the old file or the complete new one.
  if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return Err{os_error(err)};
  }
  return {};
}

Expected<void> disable_autostart(const std::string& name) {
  // A missing file is reported as an error as well, so disabling twice fails the second time.
  if (::unlink(autostart_file(name).c_str()) != 0) return Err{os_error(errno)};
  return {};
}

Expected<bool> autostart_enabled(const std::string& name) {
  std::ifstream in(autostart_file(name), std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return false;  // no Run value
    return Err{os_error(errno)};
  }
  bool in_main_group = false, has_exec = false, disabled = false;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Keys of other groups are skipped, so an Exec line in an action group does not count as
      // this entry's command.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // The flags are set and not cleared again, so one disabling line wins wherever it stands:
    // Hidden=true together with X-GNOME-Autostart-enabled=true still means disabled.
    if (key == "Exec" && !value.empty()) has_exec = true;
    if (key == "Hidden" && value == "true") disabled = true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") disabled = true;
  }
  return has_exec && !disabled;
}

}  // namespace vantory::os
