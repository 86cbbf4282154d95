// The per-user autostart entry. The program's model is the Windows one: a Run
// value (the quoted executable path and its arguments) and a StartupApproved
// marker that the system's startup settings flip to disable the entry. Here
// both live in one XDG autostart entry, $XDG_CONFIG_HOME/autostart/<name>.desktop:
// its Exec line is the Run value, and X-GNOME-Autostart-enabled / Hidden are
// the marker, which desktop environments set when the user turns the entry off.
#pragma once

#include <string>
#include <vector>

#include "lib/core/expected.h"

namespace vantory::os {

struct AutostartEntry {
  std::string name;  // "Vantory"
  std::string path;  // the running executable
  std::vector<std::string> args;
};

// The Run value's text: the path in double quotes, then one space and the
// arguments separated by single spaces.
std::string run_value(const AutostartEntry& entry);

// The file of the entry.
std::string autostart_file(const std::string& name);

// The desktop entry's text for `entry`, marked approved.
std::string desktop_entry_text(const AutostartEntry& entry);

// Writes the Run value and the approved marker.
Expected<void> enable_autostart(const AutostartEntry& entry);
// Removes the Run value; failures are the caller's to ignore.
Expected<void> disable_autostart(const std::string& name);

// Whether the Run value exists and the system has not disabled it; the error
// when the entry cannot be read.
Expected<bool> autostart_enabled(const std::string& name);

}  // namespace vantory::os
