/*
 * Reads minisign keys and signatures from text and checks data against them. Both parsers first
 * let `file_text` unwrap an optional outer base64 layer, then split the lines and copy fixed byte
 * ranges into arrays. `verify` compares key ids, checks the signature over the data or its digest,
 * then checks the global signature over the signature and its trusted comment. The comment is
 * handed back after both checks pass, so callers can rely on it as signed text.
 */
#include "lib/updater/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "lib/core/base64.h"

namespace vantory::minisign {

namespace {

// The closing space is part of both prefixes, so cutting off the prefix leaves exactly the
// comment's text.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// These add up to 42 and 74 bytes. The algorithm sits at offset 0, the key id at 2 and the key or
// signature at 10, the offsets the parsers copy from.
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Lines without their line ends; a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so whatever owns it must outlive them. "a\n\nb\n" gives "a", ""
  // and "b": inner empty lines are kept.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The file's text: `text` itself when it starts with the untrusted comment,
// else the base64 text it encodes (none when it encodes no such file).
std::optional<std::string> file_text(std::string_view text) {
  if (starts_with(text, kUntrusted)) return std::string(text);
  auto decoded = base64_decode(text);
  if (!decoded) return std::nullopt;
  std::string inner(decoded->begin(), decoded->end());
  // A bare key line is also valid base64, but what it decodes to lacks the comment. The empty
  // answer lets `parse_public_key` treat the text as the key line itself.
  if (!starts_with(inner, kUntrusted)) return std::nullopt;
  return inner;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// False covers a mismatch as well as a failed OpenSSL set-up; callers cannot tell them apart and
// refuse in both cases.
bool ed25519_verify(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 64>& sig,
                    const uint8_t* message, size_t size) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 does its own hashing, so the digest argument must be null. It also needs the one-shot
  // `EVP_DigestVerify`, as OpenSSL offers no piecewise update for it.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL wants a non-null pointer even for an empty message.
  static const uint8_t empty = 0;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), size ? message : &empty, size) == 1;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Testing before the decrement lets the unsigned index run from 7 down to 0 and stop. Bytes F8
  // 22 24 2B 52 8C 96 8A print as "8A968C522B2422F8".
  for (size_t i = id.size(); i-- > 0;) {
    out += hex[id[i] >> 4];
    out += hex[id[i] & 15];
  }
  return out;
}

Expected<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  std::string key_line;
  if (auto file = file_text(text)) {
    auto lines = lines_of(*file);
    if (lines.size() < 2 || trim(lines[1]).empty()) {
      return Err{"Malformed minisign public key: the key line after the comment is missing"};
    }
    // Blank lines after the key are accepted; other text is refused instead of being ignored.
    for (size_t i = 2; i < lines.size(); ++i) {
      if (!trim(lines[i]).empty()) {
        return Err{"Malformed minisign public key: text after the key line"};
      }
    }
    // The line is copied because the views point into `file`, which ends with this branch.
    key_line = std::string(trim(lines[1]));
  } else {
    key_line = std::string(text);
  }
  if (key_line.empty()) return Err{"Malformed minisign public key: the key is empty"};
  auto bytes = base64_decode(key_line);
  if (!bytes) return Err{"Malformed minisign public key: the key line is not valid base64"};
  if (bytes->size() != kKeyBytes) {
    return Err{"Malformed minisign public key: the key has " + std::to_string(bytes->size()) +
               " bytes, not " + std::to_string(kKeyBytes)};
  }
  // The size was settled above, so these indexes and the copies below stay within the 42 bytes.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return Err{"Unsupported minisign public key: its algorithm is not Ed25519 (\"Ed\")"};
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Expected<Signature> parse_signature(std::string_view text) {
  text = trim(text);
  if (text.empty()) return Err{"Malformed minisign signature: the signature is empty"};
  auto file = file_text(text);
  if (!file) {
    return Err{
        "Malformed minisign signature: it neither starts with \"untrusted comment: \" "
        "nor is the base64 text of a signature file"};
  }
  // The trim at the top does not reach inside the base64 form, so blank lines at the end of a
  // decoded file are dropped here before the count.
  auto lines = lines_of(*file);
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  if (lines.size() != 4) {
    return Err{"Malformed minisign signature: a signature file has 4 lines, this one " +
               std::to_string(lines.size())};
  }
  Signature sig;
  // `file_text` answers just texts that begin with this prefix, so the cut is in range.
  sig.untrusted_comment = std::string(lines[0].substr(kUntrusted.size()));
  auto bytes = base64_decode(trim(lines[1]));
  if (!bytes) return Err{"Malformed minisign signature: the signature line is not valid base64"};
  if (bytes->size() != kSignatureBytes) {
    return Err{"Malformed minisign signature: the signature has " + std::to_string(bytes->size()) +
               " bytes, not " + std::to_string(kSignatureBytes)};
  }
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
    return Err{"Unsupported minisign signature algorithm: neither \"Ed\" nor \"ED\""};
  }
  // The second letter's case chooses the message: 'D' means the digest was signed, 'd' the data
  // itself.
  sig.prehashed = (*bytes)[1] == 'D';
  std::memcpy(sig.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(sig.signature.data(), bytes->data() + 10, 64);
  if (!starts_with(lines[2], kTrusted)) {
    return Err{"Malformed minisign signature: the third line is not a trusted comment"};
  }
  // Spaces around the comment are kept, since the global signature covers its exact bytes and
  // trimming would make the check fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) {
    return Err{"Malformed minisign signature: the global signature is not 64 bytes of base64"};
  }
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Expected<std::string> verify(const PublicKey& key, const Signature& signature,
                             std::span<const uint8_t> data) {
  // The id serves to give a clear message for the wrong key. It proves nothing by itself; the
  // Ed25519 checks below decide.
  if (signature.key_id != key.key_id) {
    return Err{"The signature was made with key " + key_id_text(signature.key_id) +
               ", not with the trusted key " + key_id_text(key.key_id)};
  }
  bool ok;
  if (signature.prehashed) {
    uint8_t digest[64];
    unsigned int size = 0;
    // The size must equal the 64-byte buffer, because those bytes are the whole message that was
    // signed.
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1 ||
        size != sizeof digest) {
      return Err{"Signature verification failed: BLAKE2b-512 is not available"};
    }
    ok = ed25519_verify(key.key, signature.signature, digest, size);
  } else {
    ok = ed25519_verify(key.key, signature.signature, data.data(), data.size());
  }
  if (!ok) return Err{"Signature verification failed: the data does not match its signature"};

  // The order is fixed by the format: 64 signature bytes, then the comment, so a 20-byte comment
  // makes an 84-byte message. This ties the comment to this one signature, and one taken from
  // another file fails.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature, global.data(), global.size())) {
    return Err{"Signature verification failed: the trusted comment does not match its signature"};
  }
  return signature.trusted_comment;
}

Expected<std::string> verify(const PublicKey& key, std::string_view signature_text,
                             std::span<const uint8_t> data) {
  auto sig = parse_signature(signature_text);
  if (!sig) return Err{sig.error()};
  return verify(key, *sig, data);
}

}  // namespace vantory::minisign
