/*
 * Checks the embedded asset table, the brotli unpacking and the preparation of a page with its
 * content security policy. Lookups run against a small fixed table, so each row tests one path of
 * the fallback. The page tests pass one policy, kPagePolicy, through prepare_html, then strip the
 * additions again and expect the original text back. That round trip shows that nothing else in
 * the policy was changed.
 */
#include "lib/core/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>

#include "lib/core/config.h"

namespace vantory {
namespace {

// BrotliEncoderCompress reads size as the room in the buffer and overwrites it with the encoded
// length. The final resize therefore has to come after the call, or the result would keep its zero
// padding.
std::string compress(const std::string& in) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// One shared byte is enough as content, because the lookup test compares paths only.
const unsigned char kByte[] = {0};
const EmbeddedAsset kEntries[] = {
    {"/index.html", kByte, 1},
    {"/about.html", kByte, 1},
    {"/docs/index.html", kByte, 1},
    {"/assets/index-abc.js", kByte, 1},
};
// The count must match the rows of kEntries: a larger number would let a lookup read past the
// array.
const AssetTable kTable{kEntries, 4};

TEST(AssetLookup, FallsBackInOrder) {
  struct Case {
    const char* requested;
    // An exact path wins, "/about" finds its ".html" page, and "/docs" finds the index of its
    // folder with or without the final slash. A path that matches nothing still gets
    // "/index.html", not null.
    const char* served;
  } cases[] = {
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/no/such/file.js", "/index.html"},
      {"/ASSETS/INDEX-ABC.JS", "/index.html"},  // paths are case-sensitive
  };
  for (const auto& c : cases) {
    const EmbeddedAsset* a = lookup_asset(kTable, c.requested);
    ASSERT_NE(a, nullptr) << c.requested;
    EXPECT_STREQ(a->path, c.served) << c.requested;
  }
}

TEST(AssetLookup, MimeTypes) {
  struct Case {
    const char* path;
    // The extension is matched without regard to case, as "/LOGO.PNG" shows. A dot counts only in
    // the last path segment, so "/dir.v2/file" has no extension and gets the generic type.
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-DA5r81TR.js", "text/javascript"},
      {"/assets/index-B8QkKAzB.css", "text/css"},
      {"/assets/geist-latin-wght-normal-BgDaEnEv.woff2", "font/woff2"},
      {"/app-icon.png", "image/png"},
      {"/mascot-sticker.svg", "image/svg+xml"},
      {"/assets/heic.wasm", "application/wasm"},
      {"/LOGO.PNG", "image/png"},
      {"/noextension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(AssetLookup, DecompressesBrotliAndRejectsCorruptStreams) {
  // The 100004 bytes pack into very few, so the output size can't be judged from the input size.
  // The different ending shows that the last bytes arrive too.
  std::string text(100000, 'x');
  text += "tail";
  std::string packed = compress(text);
  auto out =
      brotli_decompress(reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, text);
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk));
}

// Removes what the shell adds so the rest can be compared with the policy.
std::string strip_additions(std::string csp) {
  // The pattern starts with a space, so it matches script-src only after another directive, and it
  // takes everything through the semicolon. The second pattern then drops nonces left elsewhere:
  // "style-src 'self' 'nonce-ab';" becomes "style-src 'self';".
  csp = std::regex_replace(csp, std::regex(" script-src [^;]*;"), "");
  csp = std::regex_replace(csp, std::regex(" 'nonce-[^']*'"), "");
  return csp;
}

TEST(PagePolicy, NoncesReplacedAndSourcesAdded) {
  std::string html =
      "<style nonce=\"__VANTORY_STYLE_NONCE__\">a{}</style>"
      "<script nonce=\"__VANTORY_SCRIPT_NONCE__\"></script>";
  std::vector<std::string> digests = {"'sha256-AAAA'", "'sha256-BBBB'"};
  // The same input is prepared twice so that any difference between the pages must come from the
  // nonces.
  PreparedPage a = prepare_html(html, kPagePolicy, digests);
  PreparedPage b = prepare_html(html, kPagePolicy, digests);

  EXPECT_EQ(a.html.find("__VANTORY_"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(a.html, m, std::regex("<style nonce=\"([^\"]+)\">")));
  // The match points into a.html and is reused below, so the nonce is copied out first.
  std::string style_nonce = m[1];
  ASSERT_TRUE(std::regex_search(a.html, m, std::regex("<script nonce=\"([^\"]+)\">")));
  std::string script_nonce = m[1];
  EXPECT_NE(style_nonce, script_nonce);
  EXPECT_NE(a.html, b.html) << "nonces are fresh for every request";

  ASSERT_TRUE(std::regex_search(a.csp, m, std::regex("script-src ([^;]*);")));
  std::string script_src = m[1];
  // A result of 0 from rfind at position 0 means that the text starts with 'self'.
  EXPECT_EQ(script_src.rfind("'self'", 0), 0u) << script_src;
  EXPECT_NE(script_src.find("'sha256-AAAA' 'sha256-BBBB'"), std::string::npos);
  EXPECT_NE(script_src.find("'nonce-" + script_nonce + "'"), std::string::npos);
  EXPECT_NE(script_src.find("'wasm-unsafe-eval'"), std::string::npos);
  // The semicolon in the expected text pins the nonce as the last source of style-src.
  EXPECT_NE(a.csp.find("style-src 'self' 'unsafe-inline' 'nonce-" + style_nonce + "';"),
            std::string::npos);

  // The fixed length makes an accidental edit of the policy fail here.
  EXPECT_EQ(std::string(kPagePolicy).size(), 222u);
  EXPECT_EQ(strip_additions(a.csp), kPagePolicy);
}

TEST(PagePolicy, PageWithoutPlaceholdersGetsDigestsOnly) {
  PreparedPage p = prepare_html("<p>hi</p>", kPagePolicy, {"'sha256-X'"});
  EXPECT_EQ(p.html, "<p>hi</p>");
  EXPECT_EQ(p.csp.find("'nonce-"), std::string::npos);
  EXPECT_EQ(strip_additions(p.csp), kPagePolicy);
}

TEST(PagePolicy, ConnectSourceAdded) {
  EXPECT_EQ(
      with_connect_source("default-src 'self'; connect-src 'self' https:;", "http://*.localhost:*"),
      "default-src 'self'; connect-src 'self' https: http://*.localhost:*;");
  // A missing directive is appended with 'self' in front of the new source.
  EXPECT_EQ(with_connect_source("default-src 'self';", "http://x"),
            "default-src 'self'; connect-src 'self' http://x;");
}

TEST(PagePolicy, SourceAddedToAnyDirective) {
  EXPECT_EQ(with_source("default-src 'self';", "worker-src", "blob:"),
            "default-src 'self'; worker-src 'self' blob:;");
  // A source that is already listed is not added twice.
  EXPECT_EQ(with_source("default-src 'self'; frame-src https:;", "frame-src", "https:"),
            "default-src 'self'; frame-src https:;");
}

TEST(PagePolicy, DigestSourceForm) {
  // printf 'abc' | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(csp_sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

}  // namespace
}  // namespace vantory
