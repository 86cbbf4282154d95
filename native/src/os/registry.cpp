/*
 * Keeps a registry-like tree of keys and typed values in one JSON file. A node is an object with
 * "keys" (child nodes) and "values" (encoded entries), and walk finds the node for a
 * backslash-separated path. Changes go through modify, which loads the file, edits the tree in
 * memory and replaces the file under a process mutex and a file lock. Queries go through inspect,
 * which takes only the mutex and answers a fallback when the file cannot be loaded. Nothing is
 * cached between calls, so another process's changes are seen at the next one.
 */
#include "os/registry.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "os/error.h"

namespace vantory::os {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// One mutex serves all Registry objects, whatever their file. It is not recursive, so a callback
// given to modify or inspect must not call a Registry method that locks it again.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

// Only ASCII letters are folded: "Run" equals "RUN", while other bytes, including those of UTF-8
// letters, must match exactly.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Empty parts are dropped, so leading, doubled and trailing backslashes do not matter: "A\\B\"
// gives "A" and "B". An empty key gives no parts, which walk takes as the root.
std::vector<std::string> split_key(std::string_view key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= key.size()) {
    size_t bs = key.find('\\', start);
    std::string_view part = key.substr(start, bs == std::string_view::npos ? bs : bs - start);
    if (!part.empty()) parts.emplace_back(part);
    if (bs == std::string_view::npos) break;
    start = bs + 1;
  }
  return parts;
}

Json new_node() {
  Json n = Json::object();
  n["keys"] = Json::object();
  n["values"] = Json::object();
  return n;
}

// The member of `obj` named like `name`, or end().
Json::iterator find_named(Json& obj, std::string_view name) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (same_name(it.key(), name)) return it;
  }
  return obj.end();
}

// Looks at this one node only; walk repeats the test at each level it enters. The contains tests
// must come first, as operator[] on a const object requires the member to exist.
bool well_formed(const Json& node) {
  return node.is_object() && node.contains("keys") && node["keys"].is_object() &&
         node.contains("values") && node["values"].is_object();
}

// The node of `key`, or nullptr; with `create` the missing path is added.
Json* walk(Json& root, std::string_view key, bool create) {
  Json* node = &root;
  for (const auto& part : split_key(key)) {
    // Tested before the node is entered, so a damaged child is neither indexed nor repaired, even
    // with `create`.
    if (!well_formed(*node)) return nullptr;
    Json& keys = (*node)["keys"];
    auto it = find_named(keys, part);
    if (it == keys.end()) {
      if (!create) return nullptr;
      keys[part] = new_node();
      // Searched again because the insertion may have moved the members of the ordered object,
      // leaving the old iterator invalid. The new key keeps the spelling given here; later lookups
      // match it in any ASCII case.
      it = find_named(keys, part);
    }
    node = &*it;
  }
  return well_formed(*node) ? node : nullptr;
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(hex[b >> 4]);
    s.push_back(hex[b & 15]);
  }
  return s;
}

// Undoes hex_of, taking capitals too: "1f" gives 1 * 16 + 15 = 31. An odd length or a character
// that is no hex digit rejects the whole text, while an empty text is a valid empty value.
std::optional<std::vector<uint8_t>> bytes_of(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The type name is stored beside the data because the JSON form alone is ambiguous: both string
// types and the hex text of a binary value are JSON strings.
Json encode(const RegValue& v) {
  Json j = Json::object();
  j["type"] = reg_type_name(v.type);
  switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      j["data"] = v.text;
      break;
    case RegType::Dword:
      j["data"] = v.dword;
      break;
    case RegType::Binary:
      j["data"] = hex_of(v.binary);
      break;
  }
  return j;
}

std::optional<RegValue> decode(const Json& j) {
  if (!j.is_object() || !j.contains("type") || !j.contains("data")) return std::nullopt;
  const Json& type = j["type"];
  const Json& data = j["data"];
  if (type == "REG_SZ" && data.is_string()) return RegValue::sz(data.get<std::string>());
  if (type == "REG_EXPAND_SZ" && data.is_string()) {
    return RegValue::expand_sz(data.get<std::string>());
  }
  // The parser stores non-negative integers as unsigned, so -1 and 1.0 are refused here. The range
  // is tested at 64 bits before narrowing: 4294967295 passes, whereas 4294967296 would wrap to 0.
  if (type == "REG_DWORD" && data.is_number_unsigned() && data.get<uint64_t>() <= UINT32_MAX) {
    return RegValue::dword_of(data.get<uint32_t>());
  }
  if (type == "REG_BINARY" && data.is_string()) {
    if (auto b = bytes_of(data.get<std::string>())) return RegValue::binary_of(std::move(*b));
  }
  return std::nullopt;
}

// Deeper nesting than any registry tree has: such a file is damaged, and is
// refused before parsing.
constexpr size_t kMaxNesting = 128;

// Counts open brackets without checking that they pair up, which is left to the parser. Brackets
// inside strings do not count, and the escape flag keeps a quote after a backslash from ending the
// string. With a limit of 128, the 129th bracket open at once fails.
bool nesting_within(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// The whole tree; a missing file is an empty one. `damaged` tells a file that
// is there but holds no registry tree from one that could not be read.
std::optional<Json> load(const std::string& file, std::string& error, bool& damaged) {
  damaged = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return new_node();
    error = last_error_text();
    return std::nullopt;
  }
  std::string text;
  char buf[8192];
  ssize_t n;
  // EINTR keeps the loop going without appending, so it ends with `n` at 0 for end of file or
  // below 0 for a real error.
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
  // Kept before the close, which may change errno.
  int read_errno = errno;
  ::close(fd);
  if (n < 0) {
    error = error_text(read_errno);
    return std::nullopt;
  }
  // With exceptions turned off, the parser answers a discarded value for bad JSON. Too deep
  // nesting yields the same value, so the test below covers both; an empty file also ends there as
  // damaged.
  Json root = nesting_within(text, kMaxNesting) ? Json::parse(text, nullptr, false)
                                                : Json(Json::value_t::discarded);
  if (root.is_discarded() || !well_formed(root)) {
    damaged = true;
    error = "the registry file " + file + " is not a registry tree";
    return std::nullopt;
  }
  return root;
}

// Moves a damaged file to a sibling "<file>.corrupt-<seconds>[-n]", never
// replacing anything; the error text says where it went.
std::string keep_aside(const std::string& file, const std::string& error) {
  std::string stamp = std::to_string(::time(nullptr));
  // Two damaged files in the same second need different names: "-1" to "-99" are tried after the
  // plain stamp. Only EEXIST leads to another try, as a new name would not help with other errors.
  for (int n = 0; n < 100; ++n) {
    std::string aside = file + ".corrupt-" + stamp + (n ? "-" + std::to_string(n) : "");
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return error + "; it was kept as " + aside;
    }
    if (errno != EEXIST) break;
  }
  return error + "; it could not be kept aside (" + last_error_text() + ")";
}

// Holds the lock that every process changing `file` takes: flock on a
// sibling "<file>.lock" (the file itself is replaced by each change).
class FileLock {
 public:
  explicit FileLock(const std::string& file) {
    // The lock file is left in place after use. Were it deleted, one process could hold the lock
    // on the old file while another locked a new one of the same name.
    fd_ = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      held_ = Err{last_error_text()};
      return;
    }
    // Waits without a time limit until the other holder lets go; a signal only restarts the wait.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      held_ = Err{last_error_text()};
      return;
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  // Whether the lock is held; its error text when not.
  const Expected<void>& held() const { return held_; }

 private:
  int fd_ = -1;
  Expected<void> held_;
};

// Writes a temporary sibling, flushes it to disk and renames it over `file`. Being in the same
// folder keeps the rename within one file system, where it replaces the name in one step: a reader
// opens either the old tree or the new one, never half of one. The flush comes before the rename
// so that the name does not lead to unwritten data after a crash.
Expected<void> store(const std::string& file, const Json& root) {
  std::string tmpl = file + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Err{last_error_text()};
  std::string text = root.dump(2);
  text.push_back('\n');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string err = last_error_text();
      ::close(fd);
      ::unlink(tmpl.c_str());
      return Err{err};
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string err = last_error_text();
    ::unlink(tmpl.c_str());
    return Err{err};
  }
  if (::rename(tmpl.c_str(), file.c_str()) != 0) {
    std::string err = last_error_text();
    ::unlink(tmpl.c_str());
    return Err{err};
  }
  return {};
}

// Loads, lets `change` edit the tree (an error leaves the file alone) and
// stores it, all under the mutex and the file lock, so changes of several
// processes never lose one another. A damaged file fails the change and is
// kept aside; the next change starts a new tree.
Expected<void> modify(const std::string& file, const std::function<Expected<void>(Json&)>& change) {
  std::lock_guard lock(registry_mutex());
  fs::path dir = fs::path(file).parent_path();
  std::error_code ec;
  // Must precede the lock, whose file lies in the same folder. `ec` is not examined: if the folder
  // is still missing, opening the lock file fails and reports it.
  if (!dir.empty()) fs::create_directories(dir, ec);
  FileLock file_lock(file);
  if (!file_lock.held()) return file_lock.held();
  std::string error;
  bool damaged = false;
  auto root = load(file, error, damaged);
  // The file lock is still held here, so no other process using it can store a new tree between
  // the failed load and the move aside.
  if (!root) return Err{damaged ? keep_aside(file, error) : error};
  // `change` edits only the loaded copy, so returning before the store discards even a half-done
  // edit.
  if (auto changed = change(*root); !changed) return changed;
  return store(file, *root);
}

// Needs no file lock, because store replaces the file whole. Errors are not passed on: an
// unreadable or damaged file gives `fallback` and stays where it is, since only modify and check
// move it aside. `read` must return copies, as the tree is gone after the call.
template <typename T>
T inspect(const std::string& file, T fallback, const std::function<T(Json&)>& read) {
  std::lock_guard lock(registry_mutex());
  std::string error;
  bool damaged = false;
  auto root = load(file, error, damaged);
  if (!root) return fallback;
  return read(*root);
}

Err not_found() {
  return Err{error_text(ENOENT)};
}

}  // namespace

const char* reg_type_name(RegType t) {
  switch (t) {
    case RegType::Sz:
      return "REG_SZ";
    case RegType::ExpandSz:
      return "REG_EXPAND_SZ";
    case RegType::Dword:
      return "REG_DWORD";
    case RegType::Binary:
      return "REG_BINARY";
  }
  return "REG_SZ";
}

// An environment variable naming the file wins when it is not empty, and is used as given.
// XDG_CONFIG_HOME counts only when absolute; otherwise a HOME of "/home/u" gives
// "/home/u/.config/vantory/registry.json", and without HOME the path starts at the current folder.
std::string Registry::default_file() {
  if (const char* f = std::getenv("VANTORY_REGISTRY_FILE"); f && *f) return f;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  return base + "/vantory/registry.json";
}

Registry Registry::current_user() {
  return Registry(default_file());
}

Expected<void> Registry::check() {
  std::lock_guard lock(registry_mutex());
  struct stat st {};
  // Asked before the lock is taken, since FileLock would create a lock file, or fail if the folder
  // does not exist yet. Any failure of stat counts as no file.
  if (::stat(file_.c_str(), &st) != 0) return {};  // none yet: a new tree
  FileLock file_lock(file_);
  if (!file_lock.held()) return file_lock.held();
  std::string error;
  bool damaged = false;
  if (load(file_, error, damaged)) return {};
  return Err{damaged ? keep_aside(file_, error) : error};
}

// Missing parents are created along the way, and an existing key is a success that leaves its
// contents alone. Failure inside the walk means that a node on the path is malformed.
Expected<void> Registry::create_key(std::string_view key) {
  return modify(file_, [&](Json& root) -> Expected<void> {
    if (!walk(root, key, true)) return Err{"the registry tree is damaged at " + std::string(key)};
    return {};
  });
}

// The key must already exist; only create_key adds one. Replacing a value may change its type but
// keeps the spelling of its stored name: setting "PATH" over "Path" leaves "Path".
Expected<void> Registry::set_value(std::string_view key, std::string_view name,
                                   const RegValue& value) {
  return modify(file_, [&](Json& root) -> Expected<void> {
    Json* node = walk(root, key, false);
    if (!node) return not_found();
    Json& values = (*node)["values"];
    auto it = find_named(values, name);
    if (it != values.end()) {
      *it = encode(value);
    } else {
      values[std::string(name)] = encode(value);
    }
    return {};
  });
}

// A missing key and a missing value both give the ENOENT text, and the file is then not rewritten.
Expected<void> Registry::delete_value(std::string_view key, std::string_view name) {
  return modify(file_, [&](Json& root) -> Expected<void> {
    Json* node = walk(root, key, false);
    if (!node) return not_found();
    Json& values = (*node)["values"];
    auto it = find_named(values, name);
    if (it == values.end()) return not_found();
    values.erase(it);
    return {};
  });
}

Expected<void> Registry::delete_tree(std::string_view key) {
  return modify(file_, [&](Json& root) -> Expected<void> {
    auto parts = split_key(key);
    if (parts.empty()) return Err{error_text(EINVAL)};  // the root itself stays
    std::string leaf = parts.back();
    parts.pop_back();
    std::string parent;
    // For "A\B\C" the leaf is "C" and the parent becomes "A\B\", whose last backslash split_key
    // ignores. For a single part the parent stays empty, and walk answers the root.
    for (const auto& p : parts) parent += p + "\\";
    Json* node = walk(root, parent, false);
    if (!node) return not_found();
    Json& keys = (*node)["keys"];
    auto it = find_named(keys, leaf);
    if (it == keys.end()) return not_found();
    // Erasing the node takes its values and all nested keys with it.
    keys.erase(it);
    return {};
  });
}

// A missing key, a missing value, an entry that decode refuses and a file that cannot be loaded
// all answer nullopt, so the caller cannot tell them apart.
std::optional<RegValue> Registry::get_value(std::string_view key, std::string_view name) const {
  return inspect<std::optional<RegValue>>(file_, std::nullopt,
                                          [&](Json& root) -> std::optional<RegValue> {
                                            Json* node = walk(root, key, false);
                                            if (!node) return std::nullopt;
                                            Json& values = (*node)["values"];
                                            auto it = find_named(values, name);
                                            if (it == values.end()) return std::nullopt;
                                            return decode(*it);
                                          });
}

bool Registry::key_exists(std::string_view key) const {
  return inspect<bool>(file_, false, [&](Json& root) { return walk(root, key, false) != nullptr; });
}

// Names come with their stored spelling, in the order they were added, as the ordered JSON type
// keeps it. Entries are not decoded, so a name listed here may still have no readable value. An
// empty list can also mean a missing key.
std::vector<std::string> Registry::value_names(std::string_view key) const {
  return inspect<std::vector<std::string>>(file_, {}, [&](Json& root) {
    std::vector<std::string> names;
    if (Json* node = walk(root, key, false)) {
      for (auto it = (*node)["values"].begin(); it != (*node)["values"].end(); ++it) {
        names.push_back(it.key());
      }
    }
    return names;
  });
}

// Lists direct children only, in stored order, without checking that they are well formed;
// key_exists can therefore be false for a name returned here.
std::vector<std::string> Registry::subkey_names(std::string_view key) const {
  return inspect<std::vector<std::string>>(file_, {}, [&](Json& root) {
    std::vector<std::string> names;
    if (Json* node = walk(root, key, false)) {
      for (auto it = (*node)["keys"].begin(); it != (*node)["keys"].end(); ++it) {
        names.push_back(it.key());
      }
    }
    return names;
  });
}

}  // namespace vantory::os
