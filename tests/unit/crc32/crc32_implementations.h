// crc32_implementations.h — the CRC-32 implementations that the CRC and the
// CRC-folding cipher tests run, each with what the CPU needs for it.
#ifndef RYIPC_TESTS_UNIT_CRC32_CRC32_IMPLEMENTATIONS_H_
#define RYIPC_TESTS_UNIT_CRC32_CRC32_IMPLEMENTATIONS_H_

#include <cstdint>
#include <ostream>

#include "crc32/crc32.h"
#include "unit/skip_unless_supported.h"

namespace ryipc {
namespace crctest {

using Crc32Function = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, const std::uint8_t*);

struct CrcImplementation {
  const char* name;
  detail::Crc32Implementation kind;
  Crc32Function update;
  const char* needs;  // the instructions it uses beyond i686, or null
};
// clang-format off
inline const CrcImplementation kCrcImplementations[] = {
    {"Portable", detail::Crc32Implementation::kPortable, detail::Crc32UpdatePortable, nullptr},
    {"Slicing8", detail::Crc32Implementation::kSlicing8, detail::Crc32UpdateSlicing8, nullptr},
    {"Clmul",    detail::Crc32Implementation::kClmul,    detail::Crc32UpdateClmul,    "PCLMULQDQ and SSE4.1"},
};
// clang-format on

// gtest names an implementation by its name rather than dumping its bytes.
inline void PrintTo(const CrcImplementation& implementation, std::ostream* out) {
  *out << implementation.name;
}

// Supported tells SKIP_UNLESS_SUPPORTED whether this CPU runs it.
inline bool Supported(const CrcImplementation& implementation) {
  return detail::Crc32ImplementationSupported(implementation.kind);
}

}  // namespace crctest
}  // namespace ryipc

#endif  // RYIPC_TESTS_UNIT_CRC32_CRC32_IMPLEMENTATIONS_H_
