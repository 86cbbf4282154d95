/*
 * Finds embedded files, unpacks their brotli data and builds the Content-Security-Policy that goes
 * with an HTML page. Policy text is parsed into an ordered list of directives, extended through
 * directive and add_source, then rendered back to text; prepare_html and with_source both take
 * this path. The page's nonces have to be generated before the policy is rendered, because the
 * policy must list the same values.
 */
#include "lib/core/assets.h"

#include "lib/core/base64.h"

#include <brotli/decode.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vantory {

// A linear scan for an exact, case-sensitive match; the first hit wins, and an empty table gives
// nullptr.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  for (size_t i = 0; i < count; ++i) {
    if (path == entries[i].path) return &entries[i];
  }
  return nullptr;
}

const EmbeddedAsset* lookup_asset(const AssetTable& table, std::string_view path) {
  std::string p = path.empty() ? std::string("/index.html") : std::string(path);
  if (auto* a = table.find(p)) return a;
  if (auto* a = table.find(p + ".html")) return a;
  std::string dir = p;
  // Dropping one trailing slash avoids a double slash: "/docs/" is tried as "/docs/index.html".
  // "/" itself becomes empty and gives "/index.html".
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (auto* a = table.find(dir + "/index.html")) return a;
  // An unknown path gets the start page, so the result is nullptr only when the table has no
  // "/index.html".
  return table.find("/index.html");
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},          {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".svg", "image/svg+xml"},     {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain"},        {".map", "application/json"},
  };
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot counts only after the last slash. In "/v1.2/readme" the dot is at 3 and the slash at 5,
  // so the file has no extension and gets the fallback type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, type] : kTypes) {
      if (ext == e) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = size;
  const uint8_t* next_in = data;
  uint8_t buf[65536];
  BrotliDecoderResult r;
  // The whole input is supplied up front, so a request for more output is the only reason to loop.
  // A request for more input means the stream is cut short, and it ends in nullopt like corrupt
  // data. Whatever each round produced is appended before the result is tested.
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// The first word of a part is the directive name and the rest are its sources. Repeated spaces and
// empty parts vanish, so "a b;; c" gives "a" with source "b", and "c" with none.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  size_t pos = 0;
  while (pos < policy.size()) {
    size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(pos, end - pos);
    Directive d;
    size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && part[i] == ' ') ++i;
      size_t j = part.find(' ', i);
      if (j == std::string_view::npos) j = part.size();
      if (j > i) {
        std::string tok(part.substr(i, j - i));
        if (d.name.empty()) {
          d.name = tok;
        } else {
          d.sources.push_back(tok);
        }
      }
      i = j;
    }
    if (!d.name.empty()) out.push_back(std::move(d));
    pos = end + 1;
  }
  return out;
}

std::string render_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += ' ';
    out += d.name;
    for (const auto& s : d.sources) out += ' ' + s;
    out += ';';
  }
  return out;
}

// The reference points into the vector and may dangle once another call appends a directive, so
// finish with one before asking for the next. A new directive copies the default sources because
// browsers stop consulting default-src once the specific directive exists; starting empty would
// block what was allowed before. With no default-src it does start empty.
Directive& directive(std::vector<Directive>& ds, const std::string& name) {
  for (auto& d : ds) {
    if (d.name == name) return d;
  }
  Directive d{name, {}};
  for (const auto& def : ds) {
    if (def.name == "default-src") d.sources = def.sources;
  }
  ds.push_back(std::move(d));
  return ds.back();
}

void add_source(Directive& d, const std::string& source) {
  if (std::find(d.sources.begin(), d.sources.end(), source) == d.sources.end()) {
    d.sources.push_back(source);
  }
}

// Replaces every occurrence of `placeholder` with a fresh nonce; returns the nonces.
std::vector<std::string> replace_nonces(std::string& html, std::string_view placeholder) {
  std::vector<std::string> nonces;
  size_t pos = 0;
  while ((pos = html.find(placeholder, pos)) != std::string::npos) {
    std::string n = random_nonce();
    html.replace(pos, placeholder.size(), n);
    // Continue behind the inserted nonce, so replaced text is not searched again.
    pos += n.size();
    nonces.push_back(std::move(n));
  }
  return nonces;
}

}  // namespace

std::string random_nonce() {
  unsigned char bytes[16];
  // Failing here is deliberate: a page must not go out with a predictable nonce. On success, 16
  // bytes encode to 24 characters.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return base64_encode(bytes, sizeof bytes);
}

std::string csp_sha256_source(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return "'sha256-" + base64_encode(digest, sizeof digest) + "'";
}

// For example, "default-src 'self'" with one script nonce N, no style nonce and no digests becomes
// "default-src 'self'; script-src 'self' 'nonce-N' 'wasm-unsafe-eval';".
PreparedPage prepare_html(std::string html, std::string_view policy,
                          const std::vector<std::string>& script_digests) {
  auto directives = parse_policy(policy);
  auto script_nonces = replace_nonces(html, kScriptNoncePlaceholder);
  auto style_nonces = replace_nonces(html, kStyleNoncePlaceholder);

  Directive& script = directive(directives, "script-src");
  for (const auto& n : script_nonces) add_source(script, "'nonce-" + n + "'");
  for (const auto& d : script_digests) add_source(script, d);
  add_source(script, "'wasm-unsafe-eval'");
  // Without style placeholders the style rules stay as the policy had them. `script` must not be
  // used past this point, since adding style-src can move the directives.
  if (!style_nonces.empty()) {
    Directive& style = directive(directives, "style-src");
    for (const auto& n : style_nonces) add_source(style, "'nonce-" + n + "'");
  }
  return {std::move(html), render_policy(directives)};
}

// A source already listed is not added twice, but the text is still rendered anew, with single
// spaces and a closing semicolon.
std::string with_source(std::string_view policy, const std::string& name,
                        const std::string& source) {
  auto directives = parse_policy(policy);
  add_source(directive(directives, name), source);
  return render_policy(directives);
}

std::string with_connect_source(std::string_view policy, const std::string& source) {
  return with_source(policy, "connect-src", source);
}

}  // namespace vantory
