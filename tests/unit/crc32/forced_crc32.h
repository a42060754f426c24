// forced_crc32.h — one CRC-32 implementation behind Crc32Update for the
// length of a test, whatever the load-time choice.
#ifndef RYIPC_TESTS_UNIT_CRC32_FORCED_CRC32_H_
#define RYIPC_TESTS_UNIT_CRC32_FORCED_CRC32_H_

#include <gtest/gtest.h>

#include "crc32/crc32.h"

namespace ryipc {
namespace crctest {

// ForcedCrc32 makes Crc32Update run `kind` while it lives and then puts
// back the implementation that ran before, so that no later test runs
// with another test's choice.
class ForcedCrc32 {
 public:
  explicit ForcedCrc32(detail::Crc32Implementation kind)
      : previous_(detail::ActiveCrc32Implementation()),
        forced_(detail::ForceCrc32Implementation(kind)) {}
  ~ForcedCrc32() {
    if (forced_) {
      EXPECT_TRUE(detail::ForceCrc32Implementation(previous_)) << "the previous CRC-32 back";
    }
  }
  ForcedCrc32(const ForcedCrc32&) = delete;
  ForcedCrc32& operator=(const ForcedCrc32&) = delete;

  // Forced is false when this CPU cannot run `kind`; nothing changed then.
  bool Forced() const { return forced_; }

 private:
  detail::Crc32Implementation previous_;
  bool forced_;
};

}  // namespace crctest
}  // namespace ryipc

#endif  // RYIPC_TESTS_UNIT_CRC32_FORCED_CRC32_H_
