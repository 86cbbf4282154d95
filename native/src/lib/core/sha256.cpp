/*
 * Wraps one OpenSSL digest context: the constructor starts it, update feeds it, and hex finishes
 * and restarts it, so one object can hash several inputs in turn. A failed start, update or finish
 * is raised through panic.
 */
#include "lib/core/sha256.h"

#include <openssl/evp.h>

#include "lib/core/panic.h"

namespace vantory {

namespace {

void start(EVP_MD_CTX* ctx) {
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    panic("SHA-256 digest could not be started");
  }
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const {
  EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  start(ctx_.get());
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
  if (size > 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) {
    panic("SHA-256 digest update failed");
  }
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) {
    panic("SHA-256 digest could not be finished");
  }
  // A finished context takes no more data until it is initialised again.
  start(ctx_.get());
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: 0x3f gives "3", then "f".
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 15]);
  }
  return out;
}

}  // namespace vantory
