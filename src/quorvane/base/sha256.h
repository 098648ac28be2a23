// SHA-256 digests as lower-case hexadecimal text: the checksum of a resolved
// ruleset and the hashes of a proposal's files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"

struct evp_md_ctx_st;

namespace quorvane {

// A digest fed piece by piece, so that a large text need never be whole.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view piece);
  // The 64 hexadecimal digits of what was fed. Error: "quorvane: cannot
  // compute the SHA-256 digest" when the library failed at any step.
  StatusOr<std::string> hex();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> ctx_;
  bool ok_ = false;
};

// The digest of the bytes, as Sha256::hex gives it.
StatusOr<std::string> sha256Hex(std::string_view bytes);

}  // namespace quorvane
