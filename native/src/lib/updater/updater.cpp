/*
 * Finds a newer release, downloads its package and checks the package's signature. `settings_from`
 * supplies the endpoint and key, `check` fetches the manifest and passes it to `choose_release`,
 * and `download` fetches the chosen package and answers its bytes once `verify_package` accepts
 * them. Both fetches run through `https_get`, where libcurl hands body chunks to `on_body`, which
 * enforces the size limit and forwards them to the caller's functions. Failures travel back as
 * text.
 */
#include "lib/updater/updater.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "lib/core/build_settings.h"
#include "lib/core/http_client.h"
#include "lib/updater/minisign.h"

namespace vantory::updater {

namespace {

using nlohmann::ordered_json;

bool is_https(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

std::optional<std::string> optional_text(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  // A value of another type counts as absent, so callers report or skip it just as they do a
  // missing key.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One GET over https. Certificates and host names are verified (libcurl's
// defaults, never relaxed); redirects are followed to https addresses only.
struct Get {
  std::string url;
  std::optional<std::string> ca_file;
  std::chrono::milliseconds timeout{0};
  // Zero would refuse any non-empty body, so callers must set a limit.
  uint64_t max_bytes = 0;
  std::vector<std::string> headers;
  // Runs once before the first data, with the length if the server stated one. A body over the
  // limit by its stated length fails before this call.
  std::function<void(std::optional<uint64_t>)> on_start;
  std::function<void(const char*, size_t)> on_data;
  // Optional. The flag must outlive the transfer, and being atomic it may be set from another
  // thread.
  const std::atomic<bool>* cancel = nullptr;
};

// What the two libcurl callbacks share through their user pointer. It lives on the stack of
// `https_get`, which is long enough because the callbacks run inside `curl_easy_perform`.
struct GetState {
  Get* get;
  CURL* curl;
  bool started = false;
  uint64_t received = 0;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<GetState*>(user);
  size_t n = size * count;
  if (!s->started) {
    s->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // The stated length is tested before `on_start` runs, since `download` reserves memory from
    // it. A length of -1 means the server gave none.
    if (length >= 0 && static_cast<uint64_t>(length) > s->get->max_bytes) {
      s->too_large = true;
      // Answering fewer bytes than were offered makes libcurl end the transfer with a write error;
      // `too_large` records the real reason.
      return 0;
    }
    if (s->get->on_start) {
      s->get->on_start(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length))
                                   : std::nullopt);
    }
  }
  // Bytes are counted as well, since a length may be missing. With a limit of 100 and 60 bytes
  // received, a chunk of 50 makes 110 and is not passed on; exactly 100 is accepted.
  s->received += n;
  if (s->received > s->get->max_bytes) {
    s->too_large = true;
    return 0;
  }
  if (s->get->on_data) s->get->on_data(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<GetState*>(user);
  // A non-zero answer makes libcurl stop with `CURLE_ABORTED_BY_CALLBACK`, which `https_get`
  // reports as a cancellation.
  return s->get->cancel && s->get->cancel->load() ? 1 : 0;
}

// The final status (2xx), or the failure's text.
Expected<long> https_get(Get& get, const char* what) {
  http::global_init();
  if (!is_https(get.url)) {
    return Err{std::string("Refused the ") + what + " address `" + get.url +
               "`: updates travel over https only"};
  }
  CURL* curl = curl_easy_init();
  if (!curl) return Err{"Failed to create the HTTP client"};
  GetState state{&get, curl};
  char errbuf[CURL_ERROR_SIZE] = {0};
  struct curl_slist* headers = nullptr;
  // libcurl copies each line into the list but not the list itself, so it must stay until the
  // transfer has ended.
  for (const auto& h : get.headers) headers = curl_slist_append(headers, h.c_str());
  std::string agent = std::string("Vantory/") + build_settings::kVersion + " (" + target() + ")";

  curl_easy_setopt(curl, CURLOPT_URL, get.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // With this set, a status of 400 or above fails the transfer, so a server's error page does not
  // end up in the manifest or package bytes.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(get.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  // A transfer that stalls below 1 byte/s for a minute ends before the total time-out.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  if (get.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, get.ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  // libcurl leaves the progress callback off by default; without this line `cancel` would go
  // unread.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);

  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status belongs to the handle, so it is read before the clean-up.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  std::string prefix = std::string("Could not fetch the ") + what + " from `" + get.url + "`: ";
  // Tested before `rc`, which in this case is just a general write error.
  if (state.too_large) {
    return Err{prefix + "it is larger than " + std::to_string(get.max_bytes) + " bytes"};
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Err{prefix + "the transfer was cancelled"};
  // The first address is https (checked above): another scheme came from a redirect.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return Err{prefix + "it redirects away from https"};
  // The second half catches answers below 400 that are not successes, such as a 304, which libcurl
  // itself counts as a completed transfer.
  if (rc == CURLE_HTTP_RETURNED_ERROR || (rc == CURLE_OK && (status < 200 || status > 299))) {
    return Err{prefix + "the server answered " + std::to_string(status)};
  }
  if (rc != CURLE_OK) {
    // The buffer holds the more detailed text when libcurl wrote one; it starts zeroed, so an
    // empty one is recognised.
    return Err{prefix + (errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)))};
  }
  // An empty body brings no call of `on_body`, so the start is announced here with length 0.
  if (!state.started && get.on_start) get.on_start(uint64_t{0});
  return status;
}

}  // namespace

Expected<Settings> settings_from(const ordered_json& config, const TestMode& test) {
  Settings s;
  if (config.is_object()) {
    auto endpoints = config.find("endpoints");
    // Only the first endpoint is used. A missing or wrongly typed value is no error yet, since the
    // test settings below may still supply it.
    if (endpoints != config.end() && endpoints->is_array() && !endpoints->empty() &&
        endpoints->front().is_string()) {
      s.endpoint = endpoints->front().get<std::string>();
    }
    if (auto key = optional_text(config, "pubkey")) s.pubkey = *key;
  }
  if (const auto& over = test.updater) {
    // Overrides replace the configured values one by one and come before the emptiness checks, so
    // an empty override is refused like an empty setting.
    if (over->endpoint) s.endpoint = *over->endpoint;
    if (over->pubkey) s.pubkey = *over->pubkey;
    if (over->ca_file) s.ca_file = *over->ca_file;
  }
  if (s.endpoint.empty()) return Err{"The updater has no endpoint configured"};
  if (s.pubkey.empty()) return Err{"The updater has no public key configured"};
  return s;
}

// Chosen when compiling. The text is the key looked up under the manifest's `platforms`, so it
// must match the names used there.
std::string target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

Expected<std::optional<Release>> choose_release(std::string_view manifest_text,
                                                const SemVer& current,
                                                const std::string& platform) {
  // With exceptions turned off, bad JSON yields a discarded value, which the next line turns into
  // an error.
  ordered_json manifest = ordered_json::parse(manifest_text, nullptr, false);
  if (manifest.is_discarded()) return Err{"The update manifest is not valid JSON"};
  if (!manifest.is_object()) return Err{"The update manifest is not a JSON object"};
  auto version_text = optional_text(manifest, "version");
  if (!version_text) return Err{"The update manifest has no `version` text"};
  std::string version = *version_text;
  // "v1.4.0" is read as "1.4.0", and the release keeps the shortened form.
  if (!version.empty() && version[0] == 'v') version.erase(0, 1);
  auto parsed = SemVer::parse(version);
  if (!parsed) {
    return Err{"The update manifest's version `" + *version_text + "` is not a semantic version"};
  }
  // An equal or older version is a success with no release. It returns before the package entry is
  // looked at, so faults there are not reported when there is nothing to install.
  if (compare(*parsed, current) <= 0) return std::optional<Release>();

  // Points at the object holding `url` and `signature`: the manifest itself in the flat form, or
  // the platform's entry. When `platforms` exists, a top-level `url` does not stand in for a
  // missing entry.
  const ordered_json* entry = &manifest;
  auto platforms = manifest.find("platforms");
  if (platforms != manifest.end()) {
    if (!platforms->is_object()) return Err{"The update manifest's `platforms` is not an object"};
    auto it = platforms->find(platform);
    if (it == platforms->end() || !it->is_object()) {
      return Err{"The update manifest has no package for `" + platform + "`"};
    }
    entry = &*it;
  } else if (!manifest.contains("url")) {
    return Err{"The update manifest has neither `platforms` nor a `url`"};
  }

  Release r;
  r.version = version;
  r.notes = optional_text(manifest, "notes");
  r.pub_date = optional_text(manifest, "pub_date");
  auto url = optional_text(*entry, "url");
  if (!url || url->empty())
    return Err{"The update manifest's package for `" + platform + "` has no `url`"};
  if (!is_https(*url)) {
    return Err{"Refused the update package address `" + *url + "`: updates travel over https only"};
  }
  auto signature = optional_text(*entry, "signature");
  // An unsigned package is refused before anything is downloaded. `verify_package` repeats the
  // test, as it can be called on its own.
  if (!signature || signature->find_first_not_of(" \t\r\n") == std::string::npos) {
    return Err{"The update package for `" + platform + "` is not signed"};
  }
  r.url = *url;
  r.signature = *signature;
  // Moved last, because `entry` points into `manifest` and is read up to the signature above.
  r.manifest = std::move(manifest);
  return std::optional<Release>(std::move(r));
}

Expected<std::optional<Release>> check(const Settings& settings, const SemVer& current) {
  std::string body;
  Get get;
  get.url = settings.endpoint;
  get.ca_file = settings.ca_file;
  get.timeout = kManifestTimeout;
  get.max_bytes = kMaxManifestBytes;
  get.headers = {"Accept: application/json"};
  get.on_data = [&](const char* data, size_t n) { body.append(data, n); };
  auto status = https_get(get, "update manifest");
  if (!status) return Err{status.error()};
  // 204 is the server's way to say there is no update. Its body is empty and would otherwise fail
  // as invalid JSON.
  if (*status == 204) return std::optional<Release>();
  return choose_release(body, current, target());
}

Expected<bool> verify_package(const std::string& pubkey, const std::string& signature,
                              const std::vector<uint8_t>& package) {
  if (signature.find_first_not_of(" \t\r\n") == std::string::npos) {
    return Err{"The update package is not signed"};
  }
  auto key = minisign::parse_public_key(pubkey);
  // An unusable key is a fault of the configuration, so it gets its own message, apart from a
  // signature that does not match.
  if (!key) return Err{"The updater's public key is not usable: " + key.error()};
  auto verified = minisign::verify(*key, signature, package);
  if (!verified) return Err{"The update package's signature is not valid: " + verified.error()};
  return true;
}

Expected<std::vector<uint8_t>> download(const Settings& settings, const Release& release,
                                        const DownloadEvents& events,
                                        const std::atomic<bool>* cancel) {
  std::vector<uint8_t> bytes;
  Get get;
  get.url = release.url;
  get.ca_file = settings.ca_file;
  get.timeout = kPackageTimeout;
  get.max_bytes = kMaxPackageBytes;
  get.cancel = cancel;
  get.on_start = [&](std::optional<uint64_t> length) {
    // The reservation cannot exceed `kMaxPackageBytes`, since `on_body` refuses a larger stated
    // length before calling this.
    if (length) bytes.reserve(static_cast<size_t>(*length));
    if (events.started) events.started(length);
  };
  get.on_data = [&](const char* data, size_t n) {
    bytes.insert(bytes.end(), data, data + n);
    // Reports the size of this chunk, not a running total; the listener adds them up.
    if (events.progress) events.progress(n);
  };
  auto status = https_get(get, "update package");
  if (!status) return Err{status.error()};
  // This marks the end of the transfer, not acceptance: the signature is checked afterwards, and a
  // failure there still answers an error without the bytes.
  if (events.finished) events.finished();
  auto verified = verify_package(settings.pubkey, release.signature, bytes);
  if (!verified) return Err{verified.error()};
  return bytes;
}

}  // namespace vantory::updater
