// cfb.h — the payload stream: AES in CFB mode with 128-bit feedback
// (CFB128 of NIST SP 800-38A) over a connection end's CipherContext.
#ifndef RYIPC_SRC_DLL_CRYPTO_CFB_H_
#define RYIPC_SRC_DLL_CRYPTO_CFB_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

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
//
// Byte pointers and vector positions go as one contiguous run to the
// context's implementation (AES-NI streams whole runs, decryption several
// blocks at a time); other positions go through the loops below one block
// at a time, still with the context's block cipher. The output is the same
// whichever way.

namespace detail {

// IsContiguousBytes tells whether byte positions of type It are addresses
// of consecutive bytes, so that a range of them can go as a pointer and a
// size; IsContiguousOutput, in addition, whether they may be written.
template <typename It>
inline constexpr bool IsContiguousOutput =
    std::is_same_v<It, std::uint8_t*> || std::is_same_v<It, std::vector<std::uint8_t>::iterator>;
template <typename It>
inline constexpr bool IsContiguousBytes =
    IsContiguousOutput<It> || std::is_same_v<It, const std::uint8_t*> ||
    std::is_same_v<It, std::vector<std::uint8_t>::const_iterator>;

// CfbEncryptRun and CfbDecryptRun are CfbEncrypt and CfbDecrypt over the
// `size` bytes at `in` into `out` (`in` itself or a separate buffer), with
// the context's implementation.
void CfbEncryptRun(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                   const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;
void CfbDecryptRun(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                   const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;

// CfbEncryptBlocks and CfbDecryptBlocks are the loops one block at a time,
// for any byte positions, with `encryptBlock(in, out)` as the block cipher.
template <typename BlockCipher, typename InputIt, typename OutputIt>
OutputIt CfbEncryptBlocks(BlockCipher encryptBlock, const std::uint8_t (&iv)[kAesBlockBytes],
                          InputIt first, InputIt last, OutputIt dest) noexcept {
  // Holds the last ciphertext block, or as much of the current one as is
  // made so far.
  std::uint8_t feedback[kAesBlockBytes];
  std::uint8_t keystream[kAesBlockBytes];
  std::memcpy(feedback, iv, sizeof feedback);
  while (first != last) {
    encryptBlock(feedback, keystream);
    std::size_t produced = 0;
    for (; produced < kAesBlockBytes && first != last; ++produced, ++first) {
      feedback[produced] = static_cast<std::uint8_t>(keystream[produced] ^ *first);
    }
    for (std::size_t i = 0; i < produced; ++i, ++dest) *dest = feedback[i];
  }
  return dest;
}

template <typename BlockCipher, typename InputIt, typename OutputIt>
OutputIt CfbDecryptBlocks(BlockCipher encryptBlock, const std::uint8_t (&iv)[kAesBlockBytes],
                          InputIt first, InputIt last, OutputIt dest) noexcept {
  // Holds the last ciphertext block, or as much of the current one as is
  // read so far.
  std::uint8_t feedback[kAesBlockBytes];
  std::uint8_t keystream[kAesBlockBytes];
  std::memcpy(feedback, iv, sizeof feedback);
  while (first != last) {
    encryptBlock(feedback, keystream);
    for (std::size_t i = 0; i < kAesBlockBytes && first != last; ++i, ++first, ++dest) {
      const std::uint8_t ciphertext = *first;
      feedback[i] = ciphertext;
      *dest = static_cast<std::uint8_t>(keystream[i] ^ ciphertext);
    }
  }
  return dest;
}

}  // namespace detail

// CfbEncrypt encrypts [first, last) into `dest`, starting from `iv`.
// Ciphertext block i is plaintext block i XOR the encryption of ciphertext
// block i - 1, with `iv` in place of block -1. A block is read in full
// before any of it is written, so in-place use is safe.
template <typename InputIt, typename OutputIt>
OutputIt CfbEncrypt(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                    InputIt first, InputIt last, OutputIt dest) noexcept {
  if constexpr (detail::IsContiguousBytes<InputIt> && detail::IsContiguousOutput<OutputIt>) {
    if (first == last) return dest;  // neither may be dereferenced then
    const auto size = last - first;
    detail::CfbEncryptRun(context, iv, &*first, static_cast<std::size_t>(size), &*dest);
    return dest + size;
  } else {
    const auto encryptBlock = [&context](const std::uint8_t* in, std::uint8_t* out) {
      CipherEncryptBlock(context, in, out);
    };
    return detail::CfbEncryptBlocks(encryptBlock, iv, first, last, dest);
  }
}

// CfbDecrypt decrypts [first, last) into `dest`, starting from `iv`: the
// inverse of CfbEncrypt with the same context and IV. Each ciphertext byte
// is read before the plaintext byte at its position is written, so in-place
// use is safe.
template <typename InputIt, typename OutputIt>
OutputIt CfbDecrypt(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                    InputIt first, InputIt last, OutputIt dest) noexcept {
  if constexpr (detail::IsContiguousBytes<InputIt> && detail::IsContiguousOutput<OutputIt>) {
    if (first == last) return dest;
    const auto size = last - first;
    detail::CfbDecryptRun(context, iv, &*first, static_cast<std::size_t>(size), &*dest);
    return dest + size;
  } else {
    const auto encryptBlock = [&context](const std::uint8_t* in, std::uint8_t* out) {
      CipherEncryptBlock(context, in, out);
    };
    return detail::CfbDecryptBlocks(encryptBlock, iv, first, last, dest);
  }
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

// EncryptWithCrc is Encrypt over the `size` bytes at `in` into `out` (`in`
// itself or a separate buffer of `size` bytes) that also continues the
// running CRC-32 `running` over the plaintext `in`, with the contract of
// Crc32Update (crc32.h): no start or final step, `running` unchanged for
// an empty input. It returns the new running value. DecryptWithCrc is
// Decrypt likewise, the CRC over the plaintext it writes. Both write the
// same bytes and return the same value as Crc32Update followed by Encrypt,
// or Decrypt followed by Crc32Update, whichever way they run: with an
// AES-NI context while Crc32Update runs the PCLMULQDQ folding, in one pass
// (aes_ni.h); otherwise as those two steps. Nothing is allocated.
std::uint32_t EncryptWithCrc(const CipherContext& context, std::uint32_t running,
                             const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;
std::uint32_t DecryptWithCrc(const CipherContext& context, std::uint32_t running,
                             const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CRYPTO_CFB_H_
