// cfb.cpp — the CFB128 stream over a contiguous run of bytes, with the
// implementation its context holds.
#include "crypto/cfb.h"

#include "crc32/crc32.h"
#include "crypto/aes_ni.h"

namespace ryipc {
namespace detail {
namespace {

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
  WipeMemory(keystream, sizeof keystream);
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
  WipeMemory(keystream, sizeof keystream);
  CfbDecryptBlocks(TableBlock{context}, feedback, in, in + size, out);
}

// OnePass tells whether EncryptWithCrc and DecryptWithCrc run as one pass
// over `size` bytes: AES-NI in the context, the folding in Crc32Update (so
// PCLMULQDQ and SSE4.1 are there) and at least one whole block.
bool OnePass(const CipherContext& context, std::size_t size) noexcept {
  return size >= kAesBlockBytes && context.implementation == CipherImplementation::kAesNi &&
         ActiveCrc32Implementation() == Crc32Implementation::kClmul;
}

// LaneRunning turns the lane of the one-pass functions into the running
// value after the whole blocks it folded.
std::uint32_t LaneRunning(const std::uint8_t (&lane)[kAesBlockBytes]) noexcept {
  return Crc32Update(0, lane, lane + kAesBlockBytes);
}

}  // namespace

std::uint8_t* CfbEncryptRun(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                            const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
  if (size == 0) return out;
  if (context.implementation == CipherImplementation::kAesNi) {
    CfbEncryptAesNi(context.roundKeyBytes, iv, in, size, out);
  } else {
    CfbEncryptTables(context, iv, in, size, out);
  }
  return out + size;
}

std::uint8_t* CfbDecryptRun(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                            const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
  if (size == 0) return out;
  if (context.implementation == CipherImplementation::kAesNi) {
    CfbDecryptAesNi(context.roundKeyBytes, iv, in, size, out);
  } else {
    CfbDecryptTables(context, iv, in, size, out);
  }
  return out + size;
}

}  // namespace detail

std::uint32_t EncryptWithCrc(const CipherContext& context, std::uint32_t running,
                             const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
  if (!detail::OnePass(context, size)) {
    running = Crc32Update(running, in, in + size);
    detail::CfbEncryptRun(context, PayloadIv, in, size, out);
    return running;
  }
  // The bytes after the last whole block are kept, since encrypting in
  // place overwrites them before their CRC could be taken.
  const std::size_t whole = size & ~(std::size_t{kAesBlockBytes} - 1);
  std::uint8_t tail[kAesBlockBytes];
  std::memcpy(tail, in + whole, size - whole);
  std::uint8_t lane[kAesBlockBytes];
  detail::CfbEncryptAesNiWithCrc(context.roundKeyBytes, PayloadIv, running, in, size, out, lane);
  running = Crc32Update(detail::LaneRunning(lane), tail, tail + (size - whole));
  WipeMemory(tail, sizeof tail);  // plaintext
  return running;
}

std::uint32_t DecryptWithCrc(const CipherContext& context, std::uint32_t running,
                             const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
  if (!detail::OnePass(context, size)) {
    detail::CfbDecryptRun(context, PayloadIv, in, size, out);
    return Crc32Update(running, out, out + size);
  }
  const std::size_t whole = size & ~(std::size_t{kAesBlockBytes} - 1);
  std::uint8_t lane[kAesBlockBytes];
  detail::CfbDecryptAesNiWithCrc(context.roundKeyBytes, PayloadIv, running, in, size, out, lane);
  return Crc32Update(detail::LaneRunning(lane), out + whole, out + size);
}

}  // namespace ryipc
