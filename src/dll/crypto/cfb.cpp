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

// XorBlock writes a XOR b to `out` a word at a time; `out` may be `a` or
// `b`, since both are read in full first.
void XorBlock(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out) noexcept {
  std::uint32_t x[4];
  std::uint32_t y[4];
  std::memcpy(x, a, sizeof x);
  std::memcpy(y, b, sizeof y);
  for (int i = 0; i < 4; ++i) x[i] ^= y[i];
  std::memcpy(out, x, sizeof x);
}

// The table-driven stream: whole blocks a word at a time, then the partial
// block, if any, by the byte loop with the feedback register as its IV.
void CfbEncryptTables(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                      const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
  std::uint8_t feedback[kAesBlockBytes];
  std::uint8_t keystream[kAesBlockBytes];
  std::memcpy(feedback, iv, sizeof feedback);
  for (; size >= kAesBlockBytes;
       in += kAesBlockBytes, out += kAesBlockBytes, size -= kAesBlockBytes) {
    AesEncryptBlockPortable(context.roundKeys, context.rounds, feedback, keystream);
    XorBlock(keystream, in, feedback);
    std::memcpy(out, feedback, sizeof feedback);
  }
  CfbEncryptBlocks(TableBlock{context}, feedback, in, in + size, out);
}

void CfbDecryptTables(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                      const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
  std::uint8_t feedback[kAesBlockBytes];
  std::uint8_t keystream[kAesBlockBytes];
  std::memcpy(feedback, iv, sizeof feedback);
  for (; size >= kAesBlockBytes;
       in += kAesBlockBytes, out += kAesBlockBytes, size -= kAesBlockBytes) {
    AesEncryptBlockPortable(context.roundKeys, context.rounds, feedback, keystream);
    std::memcpy(feedback, in, sizeof feedback);  // before `out`, which may be `in`
    XorBlock(keystream, feedback, out);
  }
  CfbDecryptBlocks(TableBlock{context}, feedback, in, in + size, out);
}

}  // namespace

void CfbEncryptRun(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                   const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
  if (context.implementation == CipherImplementation::kAesNi) {
    CfbEncryptAesNi(context.roundKeyBytes, iv, in, size, out);
  } else {
    CfbEncryptTables(context, iv, in, size, out);
  }
}

void CfbDecryptRun(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                   const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
  if (context.implementation == CipherImplementation::kAesNi) {
    CfbDecryptAesNi(context.roundKeyBytes, iv, in, size, out);
  } else {
    CfbDecryptTables(context, iv, in, size, out);
  }
}

}  // namespace detail
}  // namespace ryipc
