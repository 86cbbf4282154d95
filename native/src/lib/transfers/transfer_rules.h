// What the byte mover checks before any byte moves: the address, the headers
// and the local paths. Each rule answers the value to use or the refusal text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/expected.h"
#include "lib/files/fs_ops.h"
#include "os/fd.h"

typedef struct Curl_URL CURLU;

namespace vantory::transfers {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Scheme and host lower-cased; the port filled in from the scheme when absent.
struct Origin {
  std::string scheme;
  std::string host;
  uint32_t port = 0;
  bool operator==(const Origin&) const = default;
};

// A parsed address, handed to libcurl as parsed (CURLOPT_CURLU), so that what
// was checked is what is fetched.
struct Address {
  std::string url;
  Origin origin;
  std::shared_ptr<CURLU> parsed;
  bool local() const;  // http to localhost or a name under .localhost
};

// The address refusal: "Refused to transfer to <url>: only https addresses (or
// this run's local service) are allowed".
std::string address_refusal(const std::string& url);

// True when `service_override` (the run's VANTORY_SERVICE_URL, "" for none)
// points at a local service: http://localhost:PORT.
bool local_service(const std::string& service_override);

// https always; http://localhost[:port] and http://<name>.localhost[:port] only
// for a local service. No userinfo, a host required.
Expected<Address> check_address(const std::string& url, const std::string& service_override);

// The origin of an http(s) address; an error for anything else.
Expected<Origin> origin_of(const std::string& url);

// The API origin: the override when set, else the build's service address.
Expected<Origin> api_origin(const std::string& service_override, const std::string& build_url);

// The headers to send to `to`: names must be header tokens and neither names
// nor values may hold CR, LF or NUL (else the refusal). Authorization and
// X-VT-* go only to `api`; Content-Length, Transfer-Encoding and Expect are the
// mover's own; for forms a given Content-Type is dropped (the boundary is the
// mover's).
Expected<Headers> filter_headers(const Headers& given, const Origin& to, const Origin& api,
                                 bool form);

// True for names compared without regard to ASCII case.
bool header_is(const std::string& name, const char* lower);

// --- local paths

// The file a `put` reads: absolute, no NUL, a regular file.
//   "Refused to read <path>: not an absolute path", "<path> is not a file",
//   else the system's text.
Expected<fs::ReadableFile> open_source(const std::string& path);

// Where a `get` writes: the target's parent folder (held open), created inside
// `folder` as needed, and the target's name in it.
struct WritePlace {
  std::unique_ptr<os::Fd> dir;
  std::string dir_path;  // the parent folder as given (lexically)
  std::string name;      // the target's last segment
};

// `folder` absolute and an existing folder; `target` absolute, lexically inside
// `folder` with no "." or ".." segments, and its parent folder, once its
// symbolic links are resolved, still inside `folder`.
//   "Refused to write <target>: outside <folder>", or a path or system text.
Expected<WritePlace> prepare_target(const std::string& target, const std::string& folder);

// The temporary beside a target: ".<tag>-<digest>.vtpart", tag 8 of [a-z0-9],
// digest the first 16 hex digits of the target name's SHA-256. Its length is
// fixed, so a target of any name the system takes has a temporary.
inline constexpr size_t kTemporaryNameLength = 1 + 8 + 1 + 16 + 7;
std::string temporary_name(const std::string& target_name, const std::string& tag);
std::string random_tag();
// True when `file_name` is a temporary name of `target_name`.
bool is_temporary_of(const std::string& file_name, const std::string& target_name);

// A kept temporary named for a resume: beside the target, named for it.
//   "Refused to resume from <temporary>: not a partial download of <target>"
// Answers its file name in the target's folder.
Expected<std::string> check_resume(const std::string& temporary, const std::string& target);

}  // namespace vantory::transfers
