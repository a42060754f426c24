// cipher_context.h — the expanded AES-128 key of one connection end.
#ifndef RYIPC_SRC_DLL_CRYPTO_CIPHER_CONTEXT_H_
#define RYIPC_SRC_DLL_CRYPTO_CIPHER_CONTEXT_H_

#include <cstdint>
#include <memory>

namespace ryipc {

// CipherContext holds the key schedule of a 128-bit key: 11 round keys of 4
// words, round key r in words 4r..4r+3, each word big-endian.
struct CipherContext {
  std::uint32_t roundKeys[44];
  int rounds;  // 10 for a 128-bit key
};

// CipherContextDeleter frees a context after wiping it: the schedule is as
// secret as the key it came from.
struct CipherContextDeleter {
  void operator()(CipherContext* context) const noexcept;
};

// CipherPtr owns a connection's context; null while privacy is off.
using CipherPtr = std::unique_ptr<CipherContext, CipherContextDeleter>;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CRYPTO_CIPHER_CONTEXT_H_
