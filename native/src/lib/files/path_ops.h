// Path algebra (POSIX rules, as Node's `path.posix` has them) and the known
// folders of the shell's "path" service.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/dispatcher.h"
#include "lib/core/expected.h"

namespace vantory::paths {

// "." and ".." resolved lexically, repeated slashes collapsed, a final slash kept;
// "" becomes ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/" and normalized; "." when there are none.
std::string join(const std::vector<std::string>& parts);
// Right to left until a part is absolute, else from `cwd`; normalized, no final slash.
std::string resolve(const std::vector<std::string>& parts, const std::string& cwd);
// "/a/b/" → "/a", "a" → ".", "/" → "/".
std::string dirname(std::string_view path);
// The last part without final slashes; without `ext` when it ends in it (and is more).
std::string basename(std::string_view path, std::string_view ext = {});
// ".txt" of "a/b.txt"; "" when the last part has no dot after its first character.
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

// The known folders, by number and by name (case-insensitive):
//   1 audio (music)     2 cache            3 config          4 data
//   5 localData         6 document(s)      7 download(s)     8 picture(s)
//   9 public           10 video(s)        11 resource       12 temp
//  13 appConfig        14 appData         15 appLocalData   16 appCache
//  17 appLog           18 desktop         19 executable     20 font
//  21 home             22 runtime         23 template(s)
enum class Folder {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};

// What the system says about its folders; the shell fills it in from XDG.
struct BaseFolders {
  std::string home;
  std::string cache;   // $XDG_CACHE_HOME
  std::string config;  // $XDG_CONFIG_HOME
  std::string data;    // $XDG_DATA_HOME
  std::string temp;
  std::string resource;                // the executable's folder
  std::optional<std::string> bin;      // $XDG_BIN_HOME
  std::optional<std::string> runtime;  // $XDG_RUNTIME_DIR
  // The xdg-user-dirs entries that are set (documents, downloads, …).
  std::map<Folder, std::string> user_dirs;
  std::string identifier;  // the application's, naming its own folders
};

// `directory`: one of the numbers above or its name.
Expected<Folder> folder_of(const json& directory);

// The folder's path. User folders that xdg-user-dirs does not name fall back
// to their usual place under home ("~/Documents"); app folders are the base
// folder plus the identifier ("$XDG_DATA_HOME/<identifier>", logs in its "logs").
Expected<std::string> folder_path(Folder folder, const BaseFolders& base);

// The service's operations that need no system folders: join {paths},
// resolve {paths}, normalize {path}, dirname {path}, basename {path, ext?},
// extname {path}, is_absolute {path}. None for another operation.
std::optional<Reply> algebra(const std::string& operation, const json& args);

}  // namespace vantory::paths
