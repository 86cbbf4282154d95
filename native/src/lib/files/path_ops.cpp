/*
 * Paths are handled purely as text; the one system call here is for the working directory that the
 * "resolve" operation starts from. normalize, join and resolve share collapse, whose result has no
 * leading slash, so normalize and resolve put the root back themselves. folder_of turns a JSON
 * number or name into a Folder, and folder_path maps that to a path using the given BaseFolders.
 * algebra looks up an operation by name; its handler decodes the arguments first and wraps the
 * result or the decoding error in a Reply.
 */
#include "lib/files/path_ops.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "lib/core/route_table.h"

namespace vantory::paths {

namespace {

// The returned views point into `path`, so its buffer must outlive them. Empty pieces are dropped:
// "/a//b/" gives "a" and "b".
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) out.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

// Resolves "." and ".."; above the root ".." is dropped, in a relative path kept.
std::string collapse(std::string_view path, bool absolute) {
  std::vector<std::string_view> stack;
  for (auto seg : segments(path)) {
    if (seg == ".") continue;
    if (seg == "..") {
      // A ".." cancels a real segment, not an earlier kept "..": the relative "a/../../b" pops
      // "a", keeps the second ".." and gives "../b", while an absolute path drops it and gives
      // "b".
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!absolute) {
        stack.push_back(seg);
      }
      continue;
    }
    stack.push_back(seg);
  }
  std::string out;
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i) out += '/';
    out += stack[i];
  }
  return out;
}

// Stops at one character, so "//" shrinks to "/" and not to an empty view.
std::string_view without_final_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view last_part(std::string_view path) {
  path = without_final_slashes(path);
  if (path == "/") return {};
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast is required: std::tolower is undefined for negative values other than EOF, and bytes
  // above 127 are negative where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Name {
  const char* name;
  Folder folder;
};

// Names must be lower case here, because folder_of lowers its input before comparing.
constexpr Name kNames[] = {
    {"audio", Folder::Audio},        {"music", Folder::Audio},
    {"cache", Folder::Cache},        {"config", Folder::Config},
    {"data", Folder::Data},          {"localdata", Folder::LocalData},
    {"document", Folder::Document},  {"documents", Folder::Document},
    {"download", Folder::Download},  {"downloads", Folder::Download},
    {"picture", Folder::Picture},    {"pictures", Folder::Picture},
    {"public", Folder::Public},      {"video", Folder::Video},
    {"videos", Folder::Video},       {"resource", Folder::Resource},
    {"temp", Folder::Temp},          {"appconfig", Folder::AppConfig},
    {"appdata", Folder::AppData},    {"applocaldata", Folder::AppLocalData},
    {"appcache", Folder::AppCache},  {"applog", Folder::AppLog},
    {"desktop", Folder::Desktop},    {"executable", Folder::Executable},
    {"font", Folder::Font},          {"home", Folder::Home},
    {"runtime", Folder::Runtime},    {"template", Folder::Template},
    {"templates", Folder::Template},
};

// The usual place under home of a user folder that xdg-user-dirs does not name.
const char* home_fallback(Folder f) {
  switch (f) {
    case Folder::Audio:
      return "Music";
    case Folder::Document:
      return "Documents";
    case Folder::Download:
      return "Downloads";
    case Folder::Picture:
      return "Pictures";
    case Folder::Public:
      return "Public";
    case Folder::Video:
      return "Videos";
    case Folder::Desktop:
      return "Desktop";
    case Folder::Template:
      return "Templates";
    // folder_path builds a std::string from the result, which must not be null, so each folder
    // that reaches its last line needs a case above.
    default:
      return nullptr;
  }
}

std::string current_dir() {
  std::vector<char> buf(4096);
  while (!::getcwd(buf.data(), buf.size())) {
    // ERANGE means the buffer was too small, so it is doubled and tried again; any other failure
    // yields "/".
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

}  // namespace

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  bool trailing = path.back() == '/';
  std::string body = collapse(path, absolute);
  // A relative path that cancels out becomes ".", so "a/.." gives "." and "a/../" gives "./". An
  // absolute one keeps the empty body and ends as "/", without a second slash.
  if (body.empty() && !absolute) body = ".";
  if (!body.empty() && trailing) body += '/';
  return absolute ? "/" + body : body;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    // A leading slash in a later part does not restart the path as it does in resolve: {"a", "/b"}
    // becomes "a//b", then "a/b".
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, const std::string& cwd) {
  std::string resolved;
  bool absolute = false;
  // For {"a", "/b", "c"} this builds "c/", then "/b/c/", and stops; "a" is not read and the result
  // is "/b/c".
  for (size_t i = parts.size(); i-- > 0 && !absolute;) {
    if (parts[i].empty()) continue;
    resolved = parts[i] + "/" + resolved;
    absolute = parts[i].front() == '/';
  }
  if (!absolute) resolved = cwd + "/" + resolved;
  return "/" + collapse(resolved, true);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  bool root = path.front() == '/';
  // The slash before the last part, skipping final slashes.
  size_t end = std::string_view::npos;
  bool in_final_slashes = true;
  // Index 0 is left out: `root` covers a leading slash, and `i >= 1` keeps the unsigned index from
  // wrapping. In "/a/b/" the slash at 4 is final, "b" at 3 clears the flag and the slash at 2 sets
  // `end`, giving "/a".
  for (size_t i = path.size() - 1; i >= 1; --i) {
    if (path[i] == '/') {
      if (!in_final_slashes) {
        end = i;
        break;
      }
    } else {
      in_final_slashes = false;
    }
  }
  if (end == std::string_view::npos || (root && end == 1)) return root ? "/" : ".";
  return std::string(path.substr(0, end));
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view base = last_part(path);
  // The strict size comparison keeps a name that equals the extension: ".txt" with ext ".txt"
  // stays ".txt".
  if (!ext.empty() && base.size() > ext.size() && base.substr(base.size() - ext.size()) == ext) {
    base.remove_suffix(ext.size());
  }
  return std::string(base);
}

std::string extname(std::string_view path) {
  std::string_view base = last_part(path);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  // The last dot of ".." is at index 1, so the test above lets it through.
  if (base == "..") return "";
  return std::string(base.substr(dot));
}

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

Expected<Folder> folder_of(const json& directory) {
  if (directory.is_number_integer()) {
    int64_t n = directory.get<int64_t>();
    // Template must stay the last enumerator, since it is the upper bound for the cast. Numbers
    // out of range fall through to the error.
    if (n >= 1 && n <= static_cast<int64_t>(Folder::Template)) return static_cast<Folder>(n);
  } else if (directory.is_string()) {
    std::string name = lower(directory.get<std::string>());
    for (const auto& entry : kNames) {
      if (name == entry.name) return entry.folder;
    }
  }
  // The replace handler keeps dump from throwing on a string that is not valid UTF-8.
  return Err{"unknown directory " + directory.dump(-1, ' ', false, json::error_handler_t::replace) +
             ": expected a number from 1 to 23 or a name such as \"home\", \"documents\", "
             "\"downloads\", \"desktop\", \"pictures\", \"appData\", \"appCache\" or \"temp\""};
}

Expected<std::string> folder_path(Folder folder, const BaseFolders& base) {
  // join skips empty parts, so with an empty identifier an app folder is its base folder.
  auto app = [&](const std::string& root) { return join({root, base.identifier}); };
  switch (folder) {
    case Folder::Home:
      return base.home;
    case Folder::Cache:
      return base.cache;
    case Folder::Config:
      return base.config;
    case Folder::Data:
    case Folder::LocalData:
      return base.data;
    case Folder::Temp:
      return base.temp;
    case Folder::Resource:
      return base.resource;
    case Folder::AppConfig:
      return app(base.config);
    case Folder::AppData:
    case Folder::AppLocalData:
      return app(base.data);
    case Folder::AppCache:
      return app(base.cache);
    case Folder::AppLog:
      return join({app(base.data), "logs"});
    case Folder::Font:
      return join({base.data, "fonts"});
    case Folder::Executable:
      return base.bin ? *base.bin : join({base.home, ".local/bin"});
    case Folder::Runtime:
      if (!base.runtime) return Err{"the runtime folder is not known: XDG_RUNTIME_DIR is not set"};
      return *base.runtime;
    default:
      break;
  }
  // Folders with a case of their own never get here, so a user_dirs entry for one of them has no
  // effect.
  if (auto it = base.user_dirs.find(folder); it != base.user_dirs.end()) return it->second;
  return join({base.home, home_fallback(folder)});
}

namespace {

Reply answer(Expected<std::string> r) {
  return r ? Reply::ok(std::move(*r)) : Reply::err(r.error());
}

template <bool Join>
Reply op_join_or_resolve(ArgumentsView c) {
  auto parts = args::text_list(c, "paths");
  if (!parts) return Reply::err(parts.error());
  return Reply::ok(Join ? join(*parts) : resolve(*parts, current_dir()));
}

// The operations on one path: the path is decoded first.
template <Reply (*Body)(ArgumentsView, const std::string&)>
Reply on_path(ArgumentsView c) {
  auto path = args::text(c, "path");
  if (!path) return Reply::err(path.error());
  return Body(c, *path);
}

Reply op_normalize(ArgumentsView, const std::string& path) {
  return answer(normalize(path));
}
Reply op_dirname(ArgumentsView, const std::string& path) {
  return answer(dirname(path));
}
Reply op_extname(ArgumentsView, const std::string& path) {
  return answer(extname(path));
}
Reply op_is_absolute(ArgumentsView, const std::string& path) {
  return Reply::ok(is_absolute(path));
}
Reply op_basename(ArgumentsView c, const std::string& path) {
  auto ext = args::optional_text(c, "ext");
  if (!ext) return Reply::err(ext.error());
  return answer(basename(path, ext->value_or("")));
}

constexpr Route<Reply (*)(ArgumentsView)> kAlgebra[] = {
    {"join", op_join_or_resolve<true>},       {"resolve", op_join_or_resolve<false>},
    {"normalize", on_path<op_normalize>},     {"dirname", on_path<op_dirname>},
    {"basename", on_path<op_basename>},       {"extname", on_path<op_extname>},
    {"is_absolute", on_path<op_is_absolute>},
};

}  // namespace

std::optional<Reply> algebra(const std::string& op, const json& args) {
  const auto* route = find_route<Reply (*)(ArgumentsView)>(kAlgebra, op);
  // An unknown operation gives nullopt, not an error Reply, so the caller can tell it from one
  // that failed.
  if (!route) return std::nullopt;
  return route->handler({op, args});
}

}  // namespace vantory::paths
