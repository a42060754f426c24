// aes_ni.h — AES-128 with the AES-NI instructions: the key expansion, one
// block, and the CFB128 stream in both directions.
//
// Only CipherContext (cipher_context.cpp) and the CFB stream (cfb.cpp) call
// these, and only after CpuCanRunAesNi() (core/cpu_features.h) said yes; the rest of the library
// is built for plain i686 and never executes an AES-NI instruction on a CPU
// without them. The instructions take no table look-ups, so their timing
// does not depend on the key or the data.
#ifndef RYIPC_SRC_DLL_CRYPTO_AES_NI_H_
#define RYIPC_SRC_DLL_CRYPTO_AES_NI_H_

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

namespace ryipc {
namespace detail {

// kAesNiRoundKeyBytes is the size of an AES-128 schedule in byte order: 11
// round keys of 16 bytes, round key r in bytes 16r to 16r + 15. Byte 4i + b
// of the schedule is byte b (0 the most significant) of word i of the
// AesSetEncryptKey schedule.
constexpr std::size_t kAesNiRoundKeyBytes = 11 * kAesBlockBytes;

// AesSetEncryptKeyAesNi expands the 128-bit `key` into `roundKeyBytes`
// with AESKEYGENASSIST. There is no 192- or 256-bit form: the library only
// ever expands 128-bit keys.
void AesSetEncryptKeyAesNi(std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes],
                           const std::uint8_t key[kAesBlockBytes]) noexcept;

// AesEncryptBlockAesNi encrypts the block `in` into `out` (10 rounds); `in`
// and `out` may be the same block.
void AesEncryptBlockAesNi(const std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes],
                          const std::uint8_t in[kAesBlockBytes],
                          std::uint8_t out[kAesBlockBytes]) noexcept;

// CfbEncryptAesNi and CfbDecryptAesNi run CFB128 from `iv` over the `size`
// bytes at `in` into `out`, which is either `in` itself or a buffer of
// `size` bytes that does not overlap it. Their output is that of the
// block-at-a-time stream (CfbEncryptBlocks and CfbDecryptBlocks, cfb.h).
// Encryption is serial, each block waiting for the last; decryption keeps
// several blocks in flight, since each keystream block depends only on
// ciphertext already there.
void CfbEncryptAesNi(const std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes],
                     const std::uint8_t iv[kAesBlockBytes], const std::uint8_t* in,
                     std::size_t size, std::uint8_t* out) noexcept;
void CfbDecryptAesNi(const std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes],
                     const std::uint8_t iv[kAesBlockBytes], const std::uint8_t* in,
                     std::size_t size, std::uint8_t* out) noexcept;

// CfbEncryptAesNiWithCrc and CfbDecryptAesNiWithCrc are CfbEncryptAesNi
// and CfbDecryptAesNi (same output, same in-place rule) that also fold the
// plaintext's whole 16-byte blocks, from the first, into a 128-bit CRC-32
// lane with PCLMULQDQ, in the same pass: `running` XORed into the first
// four bytes, then the lane carried 128 bits on and the next block added,
// as the folding of Crc32Update does (crc32.h). Encryption folds each block
// while its keystream is computed; decryption folds each group of blocks
// it decrypts at once, carrying the lane over the whole group. The lane is
// written to `lane`: the CRC register after those 16
// bytes from register 0, Crc32Update(0, lane, lane + 16), is the running
// value after the last whole block. The bytes past the last whole block
// are encrypted or decrypted but not folded. `size` must be at least 16.
// Only after CpuCanRunAesNi() and CpuCanFoldCrc() both said yes.
void CfbEncryptAesNiWithCrc(const std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes],
                            const std::uint8_t iv[kAesBlockBytes], std::uint32_t running,
                            const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                            std::uint8_t lane[kAesBlockBytes]) noexcept;
void CfbDecryptAesNiWithCrc(const std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes],
                            const std::uint8_t iv[kAesBlockBytes], std::uint32_t running,
                            const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                            std::uint8_t lane[kAesBlockBytes]) noexcept;

}  // namespace detail
}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CRYPTO_AES_NI_H_
