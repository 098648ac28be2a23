/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, for text fed in pieces or given whole.
 * A failure at any step clears ok_, which makes later steps do nothing, so callers need to check
 * only what hex() returns.
 */
#include "quorvane/base/sha256.h"

#include <openssl/evp.h>

#include "quorvane/base/text.h"

namespace quorvane {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view piece) {
  ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) == 1;
}

StatusOr<std::string> Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1 || len != 32) {
    ok_ = false;
    return Status::Plain("quorvane: cannot compute the SHA-256 digest");
  }
  // A second hex() therefore gives the error, and an update() after it feeds nothing.
  ok_ = false;  // a context is finished once
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) appendHex(out, digest[i], 2);
  return out;
}

StatusOr<std::string> sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

}  // namespace quorvane
