// cipher_implementations.h — the block cipher implementations that the AES
// and CFB tests run, each with what the CPU needs for it.
#ifndef RYIPC_TESTS_UNIT_CRYPTO_CIPHER_IMPLEMENTATIONS_H_
#define RYIPC_TESTS_UNIT_CRYPTO_CIPHER_IMPLEMENTATIONS_H_

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "crypto/cipher_context.h"
#include "unit/skip_unless_supported.h"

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

// Supported tells SKIP_UNLESS_SUPPORTED whether this CPU runs it.
inline bool Supported(const Implementation& implementation) {
  return detail::CipherImplementationSupported(implementation.kind);
}

inline std::string ImplementationName(const ::testing::TestParamInfo<Implementation>& info) {
  return info.param.name;
}

}  // namespace cryptotest
}  // namespace ryipc

#endif  // RYIPC_TESTS_UNIT_CRYPTO_CIPHER_IMPLEMENTATIONS_H_
