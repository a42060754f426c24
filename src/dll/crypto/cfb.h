// cfb.h — the payload stream: AES in CFB mode with 128-bit feedback
// (CFB128 of NIST SP 800-38A) over a connection end's CipherContext.
#ifndef RYIPC_SRC_DLL_CRYPTO_CFB_H_
#define RYIPC_SRC_DLL_CRYPTO_CFB_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/aes.h"
#include "crypto/cipher_context.h"

namespace ryipc {

// PayloadIv is the initialisation vector of every payload stream, in both
// directions and on every connection. It is never sent, so two ends can only
// understand each other if both were built with this same value: it must
// never change. It is arbitrary and has nothing to do with any key.
inline constexpr std::uint8_t PayloadIv[kAesBlockBytes] = {
    0x54, 0x28, 0x3d, 0x11, 0x3a, 0xd0, 0xe2, 0xf0,
    0x28, 0x0f, 0x91, 0x4d, 0xae, 0xa1, 0x70, 0x33,
};

// The stream operations below take an input range [first, last) and an
// output position `dest`, which is either `first` itself (in place) or the
// start of a separate buffer of at least the input's length. They work on
// any byte positions whose operations cannot throw: plain byte pointers and
// positions in a std::vector<std::uint8_t>. They write exactly as many bytes
// as they read, with no padding (a final partial block uses the leading
// bytes of its keystream block), and return the output position after the
// last byte written, `dest` for an empty input. Each call starts afresh from
// its IV and only reads `context`; the feedback register and keystream
// block live on the stack, and nothing is allocated.

// CfbEncrypt encrypts [first, last) into `dest`, starting from `iv`.
// Ciphertext block i is plaintext block i XOR the encryption of ciphertext
// block i - 1, with `iv` in place of block -1. A block is read in full
// before any of it is written, so in-place use is safe.
template <typename InputIt, typename OutputIt>
OutputIt CfbEncrypt(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                    InputIt first, InputIt last, OutputIt dest) noexcept {
  // Holds the last ciphertext block, or as much of the current one as is
  // made so far.
  std::uint8_t feedback[kAesBlockBytes];
  std::uint8_t keystream[kAesBlockBytes];
  std::memcpy(feedback, iv, sizeof feedback);
  while (first != last) {
    AesEncryptBlock(context.roundKeys, context.rounds, feedback, keystream);
    std::size_t produced = 0;
    for (; produced < kAesBlockBytes && first != last; ++produced, ++first) {
      feedback[produced] = static_cast<std::uint8_t>(keystream[produced] ^ *first);
    }
    for (std::size_t i = 0; i < produced; ++i, ++dest) *dest = feedback[i];
  }
  return dest;
}

// CfbDecrypt decrypts [first, last) into `dest`, starting from `iv`: the
// inverse of CfbEncrypt with the same context and IV. Each ciphertext byte
// is read before the plaintext byte at its position is written, so in-place
// use is safe.
template <typename InputIt, typename OutputIt>
OutputIt CfbDecrypt(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                    InputIt first, InputIt last, OutputIt dest) noexcept {
  // Holds the last ciphertext block, or as much of the current one as is
  // read so far.
  std::uint8_t feedback[kAesBlockBytes];
  std::uint8_t keystream[kAesBlockBytes];
  std::memcpy(feedback, iv, sizeof feedback);
  while (first != last) {
    AesEncryptBlock(context.roundKeys, context.rounds, feedback, keystream);
    for (std::size_t i = 0; i < kAesBlockBytes && first != last; ++i, ++first, ++dest) {
      const std::uint8_t ciphertext = *first;
      feedback[i] = ciphertext;
      *dest = static_cast<std::uint8_t>(keystream[i] ^ ciphertext);
    }
  }
  return dest;
}

// Encrypt is the stream operation of a sender: CfbEncrypt from PayloadIv.
// The same context and plaintext always give the same ciphertext.
template <typename InputIt, typename OutputIt>
OutputIt Encrypt(const CipherContext& context, InputIt first, InputIt last,
                 OutputIt dest) noexcept {
  return CfbEncrypt(context, PayloadIv, first, last, dest);
}

// Decrypt is the stream operation of a receiver: CfbDecrypt from PayloadIv.
template <typename InputIt, typename OutputIt>
OutputIt Decrypt(const CipherContext& context, InputIt first, InputIt last,
                 OutputIt dest) noexcept {
  return CfbDecrypt(context, PayloadIv, first, last, dest);
}

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CRYPTO_CFB_H_
