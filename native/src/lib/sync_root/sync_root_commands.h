// Registration of the sync folder as the product's own shell folder and sync
// root: registry values under HKEY_CURRENT_USER, the folder's desktop.ini and
// its recorded attributes. Every step is best effort.
#pragma once

#include <string>

#include "lib/core/dispatcher.h"
#include "os/registry.h"

namespace vantory {

inline constexpr const char* kShellFolderClsid = "{5c7e0d19-b2f4-4a6e-9d83-71e0c4a2f65b}";
inline constexpr const char* kShellObjectClsid = "{0E5AAE11-A475-4c5b-AB81-BFA497773999}";
inline constexpr const char* kSyncRootId = "Vantory!com.lumaris.vantory.desktop";

inline constexpr const char* kClsidKey =
    "Software\\Classes\\CLSID\\{5c7e0d19-b2f4-4a6e-9d83-71e0c4a2f65b}";
inline constexpr const char* kNameSpaceKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\"
    "{5c7e0d19-b2f4-4a6e-9d83-71e0c4a2f65b}";
inline constexpr const char* kNewStartPanelKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel";
inline constexpr const char* kSyncRootKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager\\"
    "Vantory!com.lumaris.vantory.desktop";

// The running executable followed by ",0"; "Vantory.exe,0" when it is unknown.
std::string icon_reference(const Expected<std::string>& executable);

// The folder's desktop.ini: the path joined by "/" unless it already ends in one.
std::string desktop_ini_path(const std::string& folder);
std::string desktop_ini_text(const std::string& icon);

// An error for a folder that cannot be found ("Sync root path does not exist: …")
// and for a registry file that is damaged or cannot be read; nothing is written then.
Expected<void> register_explorer_sync_root(const std::string& path, os::Registry& registry,
                                           const std::string& icon);
Expected<void> register_explorer_sync_root(const std::string& path);
void unregister_explorer_sync_root(const std::string& path, os::Registry& registry);
void unregister_explorer_sync_root(const std::string& path);

// Worker commands: registrations and unregistrations run one at a time, in
// the order in which they reached the dispatcher.
void run_register_os_sync_root(CommandCall call);
void run_unregister_os_sync_root(CommandCall call);

}  // namespace vantory
