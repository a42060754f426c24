// aes.h — the AES block cipher (FIPS-197), forward direction only: the key
// expansion and the encryption of one block. CFB, the only mode the library
// uses, needs nothing more, so there is no inverse cipher.
#ifndef RYIPC_SRC_DLL_CRYPTO_AES_H_
#define RYIPC_SRC_DLL_CRYPTO_AES_H_

#include <cstddef>
#include <cstdint>

namespace ryipc {

// kAesBlockBytes is the size of one AES block.
constexpr std::size_t kAesBlockBytes = 16;

// AesSetEncryptKey expands `key` (keyBits / 8 bytes) into `roundKeys` and
// returns the round count: 10 for keyBits 128, 12 for 192, 14 for 256. It
// writes 4 * (rounds + 1) words (44, 52 or 60), round key r in words 4r to
// 4r + 3, each word big-endian, so words 0 to 3 are the key itself. For any
// other keyBits it returns 0 and writes nothing; nothing may be encrypted
// with `roundKeys` then. It is AesSetEncryptKeyPortable. The library only
// expands 128-bit keys; the 192- and 256-bit schedules are there for the
// FIPS-197 vectors of the tests.
int AesSetEncryptKey(std::uint32_t* roundKeys, const std::uint8_t* key, int keyBits) noexcept;

// AesEncryptBlock encrypts the block `in` into `out` with a schedule from
// AesSetEncryptKey and its round count (10, 12 or 14). The whole input is
// read before any output is written, so `in` and `out` may be the same
// block. It keeps no state: the same key and input always give the same
// output. It is AesEncryptBlockPortable; a CipherContext may encrypt with
// AES-NI instead (cipher_context.h). Used by the generic Encrypt and
// Decrypt over positions other than pointers (cfb.h) and by the tests.
void AesEncryptBlock(const std::uint32_t* roundKeys, int rounds,
                     const std::uint8_t in[kAesBlockBytes],
                     std::uint8_t out[kAesBlockBytes]) noexcept;

// AesSetEncryptKeyPortable and AesEncryptBlockPortable are the 32-bit
// table-driven implementation, with the contracts above; they run on any
// CPU. The tables are indexed by key and state bytes, so their timing
// depends on the cache; the AES-NI implementation (aes_ni.h) has no such
// look-ups.
int AesSetEncryptKeyPortable(std::uint32_t* roundKeys, const std::uint8_t* key,
                             int keyBits) noexcept;
void AesEncryptBlockPortable(const std::uint32_t* roundKeys, int rounds,
                             const std::uint8_t in[kAesBlockBytes],
                             std::uint8_t out[kAesBlockBytes]) noexcept;

namespace detail {

// AesTable returns the lookup table Te0 to Te4 named by `which` (0 to 4),
// 256 words each, or null for any other value. Te0 to Te3 combine SubBytes,
// ShiftRows and MixColumns for a byte of row 0 to 3; Te4 holds the S-box in
// all four bytes. Exposed so that tests can recompute every entry.
const std::uint32_t* AesTable(int which) noexcept;

// AesRcon returns the 10 round constants of the key expansion, Rcon[1] to
// Rcon[10] in the most significant byte.
const std::uint32_t* AesRcon() noexcept;

}  // namespace detail
}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CRYPTO_AES_H_
