// implementation_pairs.h — a test run once for every pair of a block
// cipher implementation and a CRC-32 implementation, for the code that
// uses both (the fused CFB and CRC pass, the payload's seal and open).
#ifndef RYIPC_TESTS_UNIT_IMPLEMENTATION_PAIRS_H_
#define RYIPC_TESTS_UNIT_IMPLEMENTATION_PAIRS_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "unit/crc32/crc32_implementations.h"
#include "unit/crc32/forced_crc32.h"
#include "unit/crypto/cipher_implementations.h"
#include "unit/skip_unless_supported.h"

namespace ryipc {
namespace pairtest {

using ImplementationPair = std::tuple<cryptotest::Implementation, crctest::CrcImplementation>;

// ImplementationPairTest skips a pair that this CPU cannot run, and forces
// the pair's CRC-32 implementation on Crc32Update for the test's length.
// A test keys its cipher contexts with Cipher().kind itself.
class ImplementationPairTest : public ::testing::TestWithParam<ImplementationPair> {
 protected:
  void SetUp() override {
    SKIP_UNLESS_SUPPORTED(Cipher());
    SKIP_UNLESS_SUPPORTED(Crc());
    forced_.emplace(Crc().kind);
    ASSERT_TRUE(forced_->Forced());
  }
  // Restored here rather than in the destructor, so a failed restore is
  // reported as this test's.
  void TearDown() override { forced_.reset(); }

  static const cryptotest::Implementation& Cipher() { return std::get<0>(GetParam()); }
  static const crctest::CrcImplementation& Crc() { return std::get<1>(GetParam()); }

 private:
  std::optional<crctest::ForcedCrc32> forced_;
};

// AllImplementationPairs is every pair, for INSTANTIATE_TEST_SUITE_P.
inline auto AllImplementationPairs() {
  return ::testing::Combine(::testing::ValuesIn(cryptotest::kImplementations),
                            ::testing::ValuesIn(crctest::kCrcImplementations));
}

// ImplementationPairName names a pair "<cipher>_Crc<CRC-32>", such as
// "AesNi_CrcClmul".
inline std::string ImplementationPairName(
    const ::testing::TestParamInfo<ImplementationPair>& info) {
  return std::string(std::get<0>(info.param).name) + "_Crc" + std::get<1>(info.param).name;
}

}  // namespace pairtest
}  // namespace ryipc

#endif  // RYIPC_TESTS_UNIT_IMPLEMENTATION_PAIRS_H_
