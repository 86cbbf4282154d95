// The self-update logic: settings, the release manifest, and the https
// transfers of the manifest and the package, whose minisign signature is
// checked before the bytes are handed out.
//
// Manifest: {"version": "1.4.2", "notes": "…", "pub_date": "…", "platforms":
// {"linux-x86_64": {"signature": "<base64 of the .sig file>", "url": "https://…"}}}.
// A manifest with "url" and "signature" at its top level serves every platform.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/config.h"
#include "lib/core/expected.h"

namespace vantory::updater {

struct Settings {
  std::string endpoint;                // https address of the manifest
  std::string pubkey;                  // minisign public key (base64 of the key file)
  std::optional<std::string> ca_file;  // CA bundle in place of the system's (tests only)
};

// The settings from the configuration's "updater" object (its first endpoint
// and its key), with what a test run's updater mode replaces.
Expected<Settings> settings_from(const nlohmann::ordered_json& config, const TestMode& test);

// The manifest's platform key of this build: "linux-x86_64", "linux-aarch64", ….
std::string target();

struct Release {
  std::string version;  // as the manifest writes it, without a leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  nlohmann::ordered_json manifest;  // the whole manifest
};

// The release the manifest offers when it is newer than `current`; none when
// it is equal or older. Fails on a malformed manifest, and on a newer release
// that has no signed https package for `platform`.
Expected<std::optional<Release>> choose_release(std::string_view manifest_text,
                                                const SemVer& current, const std::string& platform);

// Fetches the manifest and chooses; a 204 answer means no update.
Expected<std::optional<Release>> check(const Settings& settings, const SemVer& current);

struct DownloadEvents {
  std::function<void(std::optional<uint64_t> content_length)> started;
  std::function<void(uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// Streams the package, reporting as it goes, then checks its signature
// against the settings' key: the bytes come back only when it verifies.
// `cancel`, when set, stops the transfer.
Expected<std::vector<uint8_t>> download(const Settings& settings, const Release& release,
                                        const DownloadEvents& events,
                                        const std::atomic<bool>* cancel = nullptr);

// Checks `package` against the minisign `signature` (the manifest's base64
// text) and the public key `pubkey`.
Expected<bool> verify_package(const std::string& pubkey, const std::string& signature,
                              const std::vector<uint8_t>& package);

// Limits of the transfers.
inline constexpr size_t kMaxManifestBytes = 1 << 20;
inline constexpr uint64_t kMaxPackageBytes = uint64_t{2} << 30;
inline constexpr std::chrono::seconds kManifestTimeout{30};
inline constexpr std::chrono::minutes kPackageTimeout{30};

}  // namespace vantory::updater
