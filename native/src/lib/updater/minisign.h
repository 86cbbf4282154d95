// Minisign public keys and signatures, verified with Ed25519 (OpenSSL).
//
// A public key file is two lines: "untrusted comment: …" and the base64 of
// "Ed" + key id (8 bytes) + Ed25519 public key (32 bytes). A signature file is
// four lines: "untrusted comment: …", the base64 of algorithm (2 bytes) + key
// id (8) + signature (64), "trusted comment: …", and the base64 of the global
// signature (64) over the signature bytes followed by the trusted comment.
// Algorithm "Ed" signs the data itself, "ED" its BLAKE2b-512 digest.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/core/expected.h"

namespace vantory::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signed message is BLAKE2b-512 of the data
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string untrusted_comment;
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits of the
// little-endian number ("8A968C522B2422F8").
std::string key_id_text(const KeyId& id);

// Accepts the key file's text, the base64 of that text (as the configuration
// holds it), or the bare base64 key line.
Expected<PublicKey> parse_public_key(std::string_view text);

// Accepts the signature file's text or the base64 of that text (as update
// manifests carry it).
Expected<Signature> parse_signature(std::string_view text);

// Checks the signature of `data` and of the trusted comment; answers the
// trusted comment.
Expected<std::string> verify(const PublicKey& key, const Signature& signature,
                             std::span<const uint8_t> data);

// parse_signature, then verify.
Expected<std::string> verify(const PublicKey& key, std::string_view signature_text,
                             std::span<const uint8_t> data);

}  // namespace vantory::minisign
