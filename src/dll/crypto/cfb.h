// cfb.h — the payload stream: AES in CFB mode with 128-bit feedback
// (CFB128 of NIST SP 800-38A) over a connection end's CipherContext.
#ifndef RYIPC_SRC_DLL_CRYPTO_CFB_H_
#define RYIPC_SRC_DLL_CRYPTO_CFB_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/wipe.h"
#include "crypto/aes.h"
#include "crypto/cipher_context.h"

namespace ryipc {

// PayloadIv is the initialisation vector of every payload stream, in both
// directions and on every connection. It is never sent, so two ends can only
// understand each other if both were built with this same value: it must
// never change. It is arbitrary and has nothing to do with any key.
inline constexpr std::uint8_t PayloadIv[kAesBlockBytes] = {
    0x54, 0x28, 0x3d, 0x11, 0x3a, 0xd0, 0xe2, 0xf0, 0x28, 0x0f, 0x91, 0x4d, 0xae, 0xa1, 0x70, 0x33,
};

namespace detail {

// CfbEncryptRun and CfbDecryptRun run CFB128 from `iv` over the `size`
// bytes at `in` into `out` (`in` itself or a separate buffer of `size`
// bytes), with the implementation the context holds (AES-NI streams whole
// runs, decryption several blocks at a time), and return `out + size`.
// Ciphertext block i is plaintext block i XOR the encryption of ciphertext
// block i - 1, with `iv` in place of block -1; there is no padding (a final
// partial block uses the leading bytes of its keystream block). In-place
// use is safe. The feedback register and keystream block live on the
// stack, and the keystream is wiped before return; nothing is allocated.
std::uint8_t* CfbEncryptRun(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                            const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;
std::uint8_t* CfbDecryptRun(const CipherContext& context, const std::uint8_t (&iv)[kAesBlockBytes],
                            const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;

// CfbEncryptBlocks and CfbDecryptBlocks are the same stream one block at a
// time, for any byte positions, with `encryptBlock(in, out)` as the block
// cipher.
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
  // The keystream block decrypts what it encrypted: it does not outlive the
  // stream.
  WipeMemory(keystream, sizeof keystream);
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
  WipeMemory(keystream, sizeof keystream);
  return dest;
}

// TableBlock encrypts one block with the table-driven AesEncryptBlock and
// the context's word schedule, which every context holds whichever
// implementation it runs.
struct TableBlock {
  const CipherContext& context;
  void operator()(const std::uint8_t* in, std::uint8_t* out) const noexcept {
    AesEncryptBlock(context.roundKeys, context.rounds, in, out);
  }
};

}  // namespace detail

// Encrypt and Decrypt are the payload stream of a sender and a receiver:
// CFB128 from PayloadIv over [first, last) into `dest`, which is either
// `first` itself (in place) or the start of a separate buffer of at least
// the input's length. They write exactly as many bytes as they read and
// return the output position after the last byte written (`dest` for an
// empty input); the same context and plaintext always give the same
// ciphertext. Byte pointers go as one run to the context's implementation;
// any other positions (a deque's, a vector's) go block by block through
// the table-driven cipher, with the same output. The library itself seals
// and opens payloads with EncryptWithCrc and DecryptWithCrc below; these
// generic forms serve the white-box tests and the crypto benchmark.
template <typename InputIt, typename OutputIt>
OutputIt Encrypt(const CipherContext& context, InputIt first, InputIt last,
                 OutputIt dest) noexcept {
  if constexpr (std::is_pointer_v<InputIt> && std::is_pointer_v<OutputIt>) {
    return detail::CfbEncryptRun(context, PayloadIv, first, static_cast<std::size_t>(last - first),
                                 dest);
  } else {
    return detail::CfbEncryptBlocks(detail::TableBlock{context}, PayloadIv, first, last, dest);
  }
}

template <typename InputIt, typename OutputIt>
OutputIt Decrypt(const CipherContext& context, InputIt first, InputIt last,
                 OutputIt dest) noexcept {
  if constexpr (std::is_pointer_v<InputIt> && std::is_pointer_v<OutputIt>) {
    return detail::CfbDecryptRun(context, PayloadIv, first, static_cast<std::size_t>(last - first),
                                 dest);
  } else {
    return detail::CfbDecryptBlocks(detail::TableBlock{context}, PayloadIv, first, last, dest);
  }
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
