/*
 * Turns an address, a header list or a local path into a checked value or a refusal text before a
 * transfer uses it. Addresses go through `parse`, which yields the libcurl handle together with
 * the origin, and the origins decide which headers may travel. `prepare_target` walks from an open
 * folder towards the target one segment at a time and hands back the last descriptor with the bare
 * file name. Temporary names carry a digest of their target's name, so `check_resume` can match
 * the two by text, with no stored record. The functions share no mutable state.
 */
#include "lib/transfers/transfer_rules.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string_view>

#include "lib/core/utf8.h"
#include "os/error.h"

namespace vantory::transfers {

namespace {

// Maps A-Z by hand so the locale has no say, and bytes above 0x7F pass unchanged. The lambda takes
// unsigned char so that such bytes are not negative.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
  });
  return s;
}

// One part of a parsed address; "" when it has none.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  // A part the address lacks comes back as an error code, so absent and empty both become "". That
  // is why `parse` looks for '@' itself. The text is libcurl's allocation and must go back through
  // `curl_free`.
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string s(text);
  curl_free(text);
  return s;
}

struct Parsed {
  std::shared_ptr<CURLU> handle;
  Origin origin;
};

// An http(s) address with a host, no userinfo and no white space or controls.
Expected<Parsed> parse(const std::string& url) {
  auto bad = [&] { return Err{"not an http(s) address"}; };
  // NUL falls under `c <= 0x20`, so the `c_str()` handed to libcurl below covers the whole string
  // and not just a prefix.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return bad();
  }
  std::shared_ptr<CURLU> u(curl_url(), curl_url_cleanup);
  if (!u) throw std::bad_alloc();
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return bad();
  Parsed p{u, {}};
  p.origin.scheme = lower(url_part(u.get(), CURLUPART_SCHEME));
  p.origin.host = lower(url_part(u.get(), CURLUPART_HOST));
  if (p.origin.scheme != "https" && p.origin.scheme != "http") return bad();
  if (p.origin.host.empty()) return bad();
  // A host as written, and no userinfo: not even an empty one ("http://@host").
  size_t scheme_end = url.find("://");
  std::string_view authority(url);
  authority.remove_prefix(scheme_end == std::string::npos ? 0 : scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (scheme_end == std::string::npos || authority.empty() ||
      authority.find('@') != std::string_view::npos || !url_part(u.get(), CURLUPART_USER).empty() ||
      !url_part(u.get(), CURLUPART_PASSWORD).empty()) {
    return bad();
  }
  std::string port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (port.empty() || port.size() > 5) return bad();
  p.origin.port = static_cast<uint32_t>(std::stoul(port));
  return p;
}

// "localhost" or "<labels>.localhost", each label letters, digits and hyphens.
bool localhost_name(const std::string& host) {
  if (host == "localhost") return true;
  static const std::string suffix = ".localhost";
  if (host.size() <= suffix.size() ||
      host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string_view labels(host.data(), host.size() - suffix.size());
  size_t start = 0;
  // The `<=` matters: for "a..localhost" the labels are "a.", the second round starts at 2, which
  // equals the size, and the empty label found there is refused. For "a.b" the rounds start at 0
  // and 2, and 4 ends the loop.
  while (start <= labels.size()) {
    size_t end = labels.find('.', start);
    if (end == std::string_view::npos) end = labels.size();
    auto label = labels.substr(start, end - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    start = end + 1;
  }
  return true;
}

bool token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The view's length leaves out the literal's closing NUL, so a NUL byte does not count as a
  // token character.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The non-empty segments of an absolute path; false on a "." or ".." segment.
bool segments(const std::string& path, std::vector<std::string>& out) {
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    // Repeated and trailing slashes yield no segment: "/a//b/" gives "a" and "b". On a false
    // return, `out` keeps the segments found so far.
    if (end > i) {
      std::string s = path.substr(i, end - i);
      if (s == "." || s == "..") return false;
      out.push_back(std::move(s));
    }
    i = end + 1;
  }
  return true;
}

bool absolute(const std::string& p) {
  // System calls stop at a NUL, so a path holding one would be checked as one name and opened as
  // another.
  return !p.empty() && p[0] == '/' && p.find('\0') == std::string::npos;
}

// The path an open folder resolves to now.
Expected<std::string> resolved(int fd) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  // `readlink` writes no terminating NUL, so the string is built from the returned length. Asking
  // through the descriptor describes the folder actually held open, even if its old name now leads
  // elsewhere.
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return Err{os::last_error_text()};
  return std::string(buf, static_cast<size_t>(n));
}

bool inside(const std::string& path, const std::string& root) {
  if (path == root) return true;
  // The added slash keeps "/data/app2" from counting as inside "/data/app". The root "/" already
  // ends in one.
  std::string prefix = root == "/" ? root : root + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool Address::local() const {
  // The scheme is enough for an address from `check_address`, which lets http through just for
  // local names.
  return origin.scheme == "http";
}

std::string address_refusal(const std::string& url) {
  return "Refused to transfer to " + utf8::lossy(url) +
         ": only https addresses (or this run's local service) are allowed";
}

bool local_service(const std::string& service_override) {
  // `rfind` at position 0 is a prefix test. The colon is part of the prefix, so an override
  // without a port does not count, nor does an empty one.
  return service_override.rfind("http://localhost:", 0) == 0;
}

Expected<Address> check_address(const std::string& url, const std::string& service_override) {
  auto p = parse(url);
  if (!p) return Err{address_refusal(url)};
  // Plain http needs both a local override and a localhost name. An https address passes whatever
  // the override is.
  if (p->origin.scheme == "http" &&
      !(local_service(service_override) && localhost_name(p->origin.host))) {
    return Err{address_refusal(url)};
  }
  return Address{url, p->origin, p->handle};
}

Expected<Origin> origin_of(const std::string& url) {
  auto p = parse(url);
  if (!p) return Err{"Not an http(s) address: " + utf8::lossy(url)};
  return p->origin;
}

Expected<Origin> api_origin(const std::string& service_override, const std::string& build_url) {
  // A malformed override is an error; the build's address does not step in for it.
  return origin_of(service_override.empty() ? build_url : service_override);
}

bool header_is(const std::string& name, const char* lower_name) {
  return lower(name) == lower_name;
}

Expected<Headers> filter_headers(const Headers& given, const Origin& to, const Origin& api,
                                 bool form) {
  Headers out;
  // Scheme, host and port must all match, so another port on the API's host does not receive the
  // API's headers.
  const bool to_api = to == api;
  for (const auto& [name, value] : given) {
    auto shown = utf8::lossy(name);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return token_char(static_cast<unsigned char>(c));
        })) {
      return Err{"Refused to send the header `" + shown + "`: not a header name"};
    }
    // The explicit length 3 is needed: built from the bare literal, the string would end before
    // its NUL and that byte would go unchecked.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      return Err{"Refused to send the header `" + shown + "`: its value holds CR, LF or NUL"};
    }
    std::string n = lower(name);
    // Dropped headers have already passed the checks above, so a malformed one refuses the whole
    // list even when it would not be sent. Matching uses the lower-cased name, while the list
    // keeps the given spelling.
    if ((n == "authorization" || n.rfind("x-vt-", 0) == 0) && !to_api) continue;
    if (n == "content-length" || n == "transfer-encoding" || n == "expect") continue;
    if (form && n == "content-type") continue;
    out.emplace_back(name, value);
  }
  return out;
}

Expected<fs::ReadableFile> open_source(const std::string& path) {
  if (!absolute(path)) {
    return Err{"Refused to read " + utf8::lossy(path) + ": not an absolute path"};
  }
  auto file = fs::open_regular(path);
  if (!file) {
    // The error carries only text, so the kind is recognised by its wording. A change to the "Not
    // a regular file" text of `fs::open_regular` must be made here as well.
    if (file.error() == os::error_text(EISDIR) ||
        file.error().rfind("Not a regular file", 0) == 0) {
      return Err{path + " is not a file"};
    }
    return Err{file.error()};
  }
  return file;
}

Expected<WritePlace> prepare_target(const std::string& target, const std::string& folder) {
  const std::string outside =
      "Refused to write " + utf8::lossy(target) + ": outside " + utf8::lossy(folder);
  if (!absolute(folder)) {
    return Err{"Refused to write into " + utf8::lossy(folder) + ": not an absolute path"};
  }
  if (!absolute(target)) {
    return Err{"Refused to write " + utf8::lossy(target) + ": not an absolute path"};
  }
  std::vector<std::string> root, parts;
  // Whole segments are compared, so "/d/outer/f" is not inside "/d/out". The target must have more
  // segments than the folder, which also keeps `std::equal` from reading past the end of `parts`.
  if (!segments(folder, root) || !segments(target, parts) || target.back() == '/' ||
      parts.size() <= root.size() || !std::equal(root.begin(), root.end(), parts.begin())) {
    return Err{outside};
  }
  auto dir = std::make_unique<os::Fd>(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir->get() < 0) {
    // `errno` is copied before the message is built, since the calls in between may change it.
    int e = errno;
    if (e == ENOTDIR || e == ENOENT) {
      return Err{"Refused to write into " + utf8::lossy(folder) + ": not an existing folder"};
    }
    return Err{"Could not open " + utf8::lossy(folder) + ": " + os::error_text(e)};
  }
  // The folder may itself be reached through a symbolic link, so children are compared with its
  // resolved path and not with `folder` as given.
  auto real_root = resolved(dir->get());
  if (!real_root) return Err{"Could not open " + utf8::lossy(folder) + ": " + real_root.error()};

  // `lexical` follows the walk for error messages; the system calls below use descriptors and
  // single segments.
  std::string lexical = folder;
  while (lexical.size() > 1 && lexical.back() == '/') lexical.pop_back();
  // For folder "/d/out" and target "/d/out/x/y.bin" this runs once, for "x". The last segment is
  // left to the caller.
  for (size_t i = root.size(); i + 1 < parts.size(); ++i) {
    const std::string& seg = parts[i];
    lexical += (lexical == "/" ? "" : "/") + seg;
    if (::mkdirat(dir->get(), seg.c_str(), 0777) != 0 && errno != EEXIST) {
      return Err{"Could not create " + utf8::lossy(lexical) + ": " + os::last_error_text()};
    }
    auto child = std::make_unique<os::Fd>(
        ::openat(dir->get(), seg.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (child->get() < 0) {
      // After `mkdirat` reported success or EEXIST, ENOENT points to a dangling link or a folder
      // just removed, and ENOTDIR to something that is no folder.
      if (errno == ENOENT || errno == ENOTDIR) return Err{outside};
      return Err{"Could not open " + utf8::lossy(lexical) + ": " + os::last_error_text()};
    }
    auto real = resolved(child->get());
    if (!real) return Err{"Could not open " + utf8::lossy(lexical) + ": " + real.error()};
    // `openat` follows a link in `seg`. Checking where it led before the next round means the next
    // `mkdirat` acts in a folder already found inside the root.
    if (!inside(*real, *real_root)) return Err{outside};
    dir = std::move(child);
  }
  std::string dir_path = target.substr(0, target.rfind('/'));
  // A target such as "/f" has nothing before its last slash, yet its parent is the root.
  if (dir_path.empty()) dir_path = "/";
  return WritePlace{std::move(dir), dir_path, parts.back()};
}

namespace {

// The first 64 bits of the name's SHA-256, in hex: which target a temporary is for.
std::string name_digest(const std::string& name) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), sum);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Eight bytes give 16 digits, high half first: 0xA7 becomes "a7".
  for (int i = 0; i < 8; ++i) {
    out += hex[sum[i] >> 4];
    out += hex[sum[i] & 0xF];
  }
  return out;
}

// The tag length and the tail are counted in `kTemporaryNameLength` (1 + 8 + 1 + 16 + 7 = 33), so
// they must change together.
constexpr size_t kTagLength = 8;
constexpr const char* kTemporaryTail = ".vtpart";

}  // namespace

std::string temporary_name(const std::string& target_name, const std::string& tag) {
  return "." + tag + "-" + name_digest(target_name) + kTemporaryTail;
}

std::string random_tag() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kTagLength];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  std::string tag;
  // The remainder picks one of 36 characters: byte 200 leaves 20, which is 'u'.
  for (unsigned char b : bytes) tag += alphabet[b % 36];
  return tag;
}

bool is_temporary_of(const std::string& file_name, const std::string& target_name) {
  // The length test comes first, so the indexing below stays in range and the final comparison
  // covers exactly the 24 characters from position 9.
  if (file_name.size() != kTemporaryNameLength || file_name[0] != '.') return false;
  for (size_t i = 1; i <= kTagLength; ++i) {
    char c = file_name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return file_name.compare(kTagLength + 1, std::string::npos,
                           "-" + name_digest(target_name) + kTemporaryTail) == 0;
}

Expected<std::string> check_resume(const std::string& temporary, const std::string& target) {
  auto refused = [&] {
    return Err{"Refused to resume from " + utf8::lossy(temporary) + ": not a partial download of " +
               utf8::lossy(target)};
  };
  if (!absolute(temporary)) return refused();
  size_t t = temporary.rfind('/'), g = target.rfind('/');
  // The folders are compared byte for byte, without resolving links or doubled slashes, so another
  // spelling of the same folder is refused. A target with no slash fails on `t != g`.
  if (temporary.compare(0, t, target, 0, g) != 0 || t != g) return refused();
  std::string name = temporary.substr(t + 1);
  if (!is_temporary_of(name, target.substr(g + 1))) return refused();
  return name;
}

}  // namespace vantory::transfers
