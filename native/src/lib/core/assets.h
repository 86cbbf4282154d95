// The embedded front end: brotli streams keyed by their path, and how the
// shell answers a request for one of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-…js"
  const unsigned char* data;
  size_t size;  // compressed size
};

struct AssetTable {
  const EmbeddedAsset* entries = nullptr;
  size_t count = 0;

  const EmbeddedAsset* find(std::string_view path) const;
};

// Generated from web/dist at build time.
extern const AssetTable FRONTEND_ASSETS;

// The embedded assets with the digests of the shell's own page scripts
// ("'sha256-…'" sources), handed to the application context.
struct EmbeddedAssets {
  AssetTable table;
  std::vector<std::string> script_digests;
};

// Lookup order: the path ("" means "/index.html"), then path + ".html",
// then path + "/index.html", then "/index.html".
const EmbeddedAsset* lookup_asset(const AssetTable& table, std::string_view path);

std::string_view mime_type_for(std::string_view path);

// Decompresses one brotli stream; nullopt when the stream is corrupt.
std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size);

// "'sha256-" + base64(SHA-256(text)) + "'".
std::string csp_sha256_source(std::string_view text);

struct PreparedPage {
  std::string html;
  std::string csp;
};

inline constexpr std::string_view kScriptNoncePlaceholder = "__VANTORY_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VANTORY_STYLE_NONCE__";

// Replaces each nonce placeholder of the page with a fresh nonce and builds
// the Content-Security-Policy header: the nonces join the script or style
// sources, the script digests and 'wasm-unsafe-eval' join the script sources
// (which start from the default sources, 'self' included, when the policy
// names none).
PreparedPage prepare_html(std::string html, std::string_view policy,
                          const std::vector<std::string>& script_digests);

// The policy with one more source in the directive `name` (which starts from the
// default sources when the policy names none).
std::string with_source(std::string_view policy, const std::string& name,
                        const std::string& source);

// with_source for connect-src.
std::string with_connect_source(std::string_view policy, const std::string& source);

// A fresh random nonce (base64 of 16 random bytes).
std::string random_nonce();

}  // namespace vantory
