// cipher_context.h — the expanded AES-128 key of one connection end, and
// the implementation that encrypts with it.
#ifndef RYIPC_SRC_DLL_CRYPTO_CIPHER_CONTEXT_H_
#define RYIPC_SRC_DLL_CRYPTO_CIPHER_CONTEXT_H_

#include <cstdint>
#include <memory>

#include "crypto/aes.h"

namespace ryipc {

// CipherImplementation names the block cipher implementations a context
// can hold.
enum class CipherImplementation : std::int32_t {
  kPortable = 0,  // the table-driven form (aes.h); any CPU
  kAesNi = 1,     // the AES-NI instructions (aes_ni.h)
};

// CipherContext holds the key schedule of a 128-bit key: 11 round keys of 4
// words, round key r in words 4r..4r+3, each word big-endian.
struct CipherContext {
  std::uint32_t roundKeys[44];
  int rounds;  // 10 for a 128-bit key
  // Which implementation encrypts with this context. Zero, kPortable, in a
  // value-initialised context, so one whose roundKeys and rounds come from
  // AesSetEncryptKey alone encrypts with the tables. kAesNi only if this
  // CPU has AES-NI.
  CipherImplementation implementation;
  // The same schedule in byte order, as AES-NI takes it: round key r in
  // bytes 16r..16r+15, each word of roundKeys most significant byte first.
  // Set when `implementation` is kAesNi, unused otherwise. Read with
  // unaligned loads, so the context needs no more than its natural
  // alignment (plain new and stack objects will do).
  std::uint8_t roundKeyBytes[11 * kAesBlockBytes];
};

// CipherContextDeleter wipes and frees a key schedule: every field of it is
// as secret as the key it came from.
struct CipherContextDeleter {
  void operator()(CipherContext* context) const noexcept;
};

// CipherPtr owns a connection end's key schedule; null while privacy is off.
using CipherPtr = std::unique_ptr<CipherContext, CipherContextDeleter>;

// SetCipherKey expands the 16 bytes at `key` into `context` and chooses,
// from CPUID, the implementation that encrypts with it: AES-NI when the CPU
// has it, else the table-driven form. roundKeys and rounds come out the
// same either way, and so does every byte encrypted with the context.
void SetCipherKey(CipherContext& context, const std::uint8_t* key) noexcept;

namespace detail {

// CipherImplementationName returns "Portable" or "AesNi".
const char* CipherImplementationName(CipherImplementation implementation) noexcept;

// CipherImplementationSupported tells whether this CPU can run
// `implementation`; kPortable runs everywhere.
bool CipherImplementationSupported(CipherImplementation implementation) noexcept;

// SetCipherKeyWith is SetCipherKey with the implementation chosen by the
// caller, for tests and benchmarks. It returns false, leaving `context` as
// it was, if this CPU cannot run `implementation`.
bool SetCipherKeyWith(CipherContext& context, const std::uint8_t* key,
                      CipherImplementation implementation) noexcept;

}  // namespace detail

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CRYPTO_CIPHER_CONTEXT_H_
