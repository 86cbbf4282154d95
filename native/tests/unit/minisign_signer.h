// A throwaway minisign signer for tests: a fresh Ed25519 key per object, made
// with OpenSSL, and signature files in minisign's format. Nothing is stored.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <string>
#include <vector>

#include "lib/core/base64.h"
#include "lib/updater/minisign.h"

namespace vantory::testing_support {

class MinisignSigner {
 public:
  MinisignSigner() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    size_t size = public_key_.size();
    EXPECT_TRUE(key_ && EVP_PKEY_get_raw_public_key(key_, public_key_.data(), &size) == 1);
    EXPECT_EQ(RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())), 1);
  }
  ~MinisignSigner() { EVP_PKEY_free(key_); }
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  const minisign::KeyId& key_id() const { return key_id_; }
  // Signs with this key under another signer's key id.
  void impersonate(const MinisignSigner& other) { key_id_ = other.key_id_; }

  // The key line: base64 of "Ed" + key id + public key.
  std::string key_line() const {
    std::vector<uint8_t> raw = {'E', 'd'};
    raw.insert(raw.end(), key_id_.begin(), key_id_.end());
    raw.insert(raw.end(), public_key_.begin(), public_key_.end());
    return base64_encode(raw.data(), raw.size());
  }
  std::string public_key_file() const {
    return "untrusted comment: minisign public key " + minisign::key_id_text(key_id_) + "\n" +
           key_line() + "\n";
  }
  // As the configuration holds it: base64 of the whole key file.
  std::string public_key_base64() const { return base64_encode(public_key_file()); }

  std::array<uint8_t, 64> raw_sign(const std::vector<uint8_t>& message) const {
    std::array<uint8_t, 64> sig{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t size = sig.size();
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_), 1);
    EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &size, message.data(), message.size()), 1);
    EVP_MD_CTX_free(ctx);
    return sig;
  }

  // The signature file's text; `prehashed` signs BLAKE2b-512 of the data ("ED").
  std::string sign(const std::vector<uint8_t>& data, bool prehashed = true,
                   const std::string& trusted_comment = "timestamp:1700000000\tfile:pkg") const {
    std::vector<uint8_t> message = data;
    if (prehashed) {
      message.resize(64);
      unsigned int size = 0;
      EXPECT_EQ(
          EVP_Digest(data.data(), data.size(), message.data(), &size, EVP_blake2b512(), nullptr),
          1);
    }
    auto sig = raw_sign(message);
    std::vector<uint8_t> line = {'E', static_cast<uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), sig.begin(), sig.end());
    std::vector<uint8_t> global(sig.begin(), sig.end());
    global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
    auto global_sig = raw_sign(global);
    return "untrusted comment: signature from a test key\n" +
           base64_encode(line.data(), line.size()) + "\ntrusted comment: " + trusted_comment +
           "\n" + base64_encode(global_sig.data(), global_sig.size()) + "\n";
  }
  // As update manifests carry it: base64 of the signature file.
  std::string sign_base64(const std::vector<uint8_t>& data, bool prehashed = true) const {
    return base64_encode(sign(data, prehashed));
  }

 private:
  EVP_PKEY* key_ = nullptr;
  std::array<uint8_t, 32> public_key_{};
  minisign::KeyId key_id_{};
};

inline std::vector<uint8_t> bytes_of(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace vantory::testing_support
