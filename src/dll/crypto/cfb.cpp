// cfb.cpp — the CFB128 stream over a contiguous run of bytes, with the
// implementation its context holds.
#include "crypto/cfb.h"

#include "crypto/aes_ni.h"

namespace ryipc {
namespace detail {
namespace {

// TableBlock calls the table-driven cipher directly, without the per-block
// choice of CipherEncryptBlock.
struct TableBlock {
  const CipherContext& context;
  void operator()(const std::uint8_t* in, std::uint8_t* out) const noexcept {
    AesEncryptBlockPortable(context.roundKeys, context.rounds, in, out);
  }
};

}  // namespace

void CfbEncryptRun(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                   const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
  if (context.implementation == CipherImplementation::kAesNi) {
    CfbEncryptAesNi(context.roundKeyBytes, iv, in, size, out);
  } else {
    CfbEncryptBlocks(TableBlock{context}, iv, in, in + size, out);
  }
}

void CfbDecryptRun(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                   const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
  if (context.implementation == CipherImplementation::kAesNi) {
    CfbDecryptAesNi(context.roundKeyBytes, iv, in, size, out);
  } else {
    CfbDecryptBlocks(TableBlock{context}, iv, in, in + size, out);
  }
}

}  // namespace detail
}  // namespace ryipc
