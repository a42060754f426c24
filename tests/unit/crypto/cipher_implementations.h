// cipher_implementations.h — the block cipher implementations that the AES
// and CFB tests run, each with what the CPU needs for it.
#ifndef RYIPC_TESTS_UNIT_CRYPTO_CIPHER_IMPLEMENTATIONS_H_
#define RYIPC_TESTS_UNIT_CRYPTO_CIPHER_IMPLEMENTATIONS_H_

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "crypto/cipher_context.h"

namespace ryipc {
namespace cryptotest {

struct Implementation {
  const char* name;
  CipherImplementation kind;
  const char* needs;  // the instructions it uses beyond i686, or null
};
// clang-format off
inline const Implementation kImplementations[] = {
    {"Portable", CipherImplementation::kPortable, nullptr},
    {"AesNi",    CipherImplementation::kAesNi,    "AES-NI (AESENC, AESKEYGENASSIST)"},
};
// clang-format on

// gtest names an implementation by its name rather than dumping its bytes.
inline void PrintTo(const Implementation& implementation, std::ostream* out) {
  *out << implementation.name;
}

inline std::string ImplementationName(const ::testing::TestParamInfo<Implementation>& info) {
  return info.param.name;
}

}  // namespace cryptotest
}  // namespace ryipc

// SKIP_UNLESS_SUPPORTED is GTEST_SKIP() with the missing instructions when
// this CPU cannot run `implementation`.
#define SKIP_UNLESS_SUPPORTED(implementation)                                      \
  do {                                                                             \
    if (!::ryipc::detail::CipherImplementationSupported((implementation).kind)) {  \
      GTEST_SKIP() << (implementation).name << " needs " << (implementation).needs \
                   << ", which this CPU lacks";                                    \
    }                                                                              \
  } while (0)

#endif  // RYIPC_TESTS_UNIT_CRYPTO_CIPHER_IMPLEMENTATIONS_H_
