// crc32_test.cpp — every CRC-32 implementation against reference values,
// against an independent bitwise computation and against each other, on
// random lengths and random splits; the tables and folding constants
// recomputed.
#include "crc32/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/random_bytes.h"
#include "support/reference_frame.h"
#include "unit/crc32/crc32_implementations.h"
#include "unit/crc32/forced_crc32.h"

namespace ryipc {
namespace {

using detail::Crc32Implementation;
using testsupport::RandomBytes;

// The reflected algorithm one bit at a time, with no table at all.
std::uint32_t BitwiseCrc(const std::uint8_t* data, std::size_t size) {
  return ~testsupport::ReferenceCrc32(data, size);
}

struct CrcVector {
  const char* name;
  std::string_view input;
  std::uint32_t crc;  // ~Crc32Update(0xFFFFFFFF, input)
};
// clang-format off
constexpr CrcVector kCrcVectors[] = {
    {"Empty",  "",                                            0x00000000},
    {"A",      "a",                                           0xE8B7BE43},
    {"Digits", "123456789",                                   0xCBF43926},  // CRC-32/ISO-HDLC check value
    {"Fox",    "The quick brown fox jumps over the lazy dog", 0x414FA339},  // zlib crc32()
};
// clang-format on

using crctest::CrcImplementation;
using crctest::kCrcImplementations;

// gtest names a vector by its name rather than dumping its bytes.
void PrintTo(const CrcVector& vector, std::ostream* out) { *out << vector.name; }

class CrcVectorTest : public ::testing::TestWithParam<std::tuple<CrcImplementation, CrcVector>> {};

// Each vector through the implementation itself and through Crc32Update
// while that implementation is forced.
TEST_P(CrcVectorTest, MatchesReference) {
  const auto& [implementation, vector] = GetParam();
  SKIP_UNLESS_SUPPORTED(implementation);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(vector.input.data());
  const std::uint8_t* end = bytes + vector.input.size();
  EXPECT_EQ(~implementation.update(0xFFFFFFFFu, bytes, end), vector.crc);

  const crctest::ForcedCrc32 forced(implementation.kind);
  ASSERT_TRUE(forced.Forced());
  EXPECT_EQ(detail::ActiveCrc32Implementation(), implementation.kind);
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, bytes, end), vector.crc);
}

INSTANTIATE_TEST_SUITE_P(Reference, CrcVectorTest,
                         ::testing::Combine(::testing::ValuesIn(kCrcImplementations),
                                            ::testing::ValuesIn(kCrcVectors)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

class Crc32ImplementationTest : public ::testing::TestWithParam<CrcImplementation> {
 protected:
  void SetUp() override { SKIP_UNLESS_SUPPORTED(GetParam()); }
};

// Every length up to 300 (the lane loop, the 16-byte blocks and every tail)
// at every alignment, from a running value other than the start value.
TEST_P(Crc32ImplementationTest, ShortRangesAtEveryAlignmentMatchTheBitwiseCrc) {
  std::mt19937 random(1);
  const std::vector<std::uint8_t> data = RandomBytes(300 + 16, random);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t size = 0; offset + size <= 300; ++size) {
      const std::uint8_t* first = data.data() + offset;
      ASSERT_EQ(GetParam().update(0x12345678u, first, first + size),
                testsupport::ReferenceCrc32(first, size, 0x12345678u))
          << size << " bytes at offset " << offset;
    }
  }
}

// Random lengths from 0 to 65536 (the largest payload), fed in random
// pieces, against the bitwise CRC of the whole.
TEST_P(Crc32ImplementationTest, RandomLengthsInRandomPiecesMatchTheBitwiseCrc) {
  std::mt19937 random(2);
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t size = trial == 0 ? 65536 : random() % 65537;
    const std::vector<std::uint8_t> data = RandomBytes(size, random);
    const std::uint32_t whole = BitwiseCrc(data.data(), data.size());
    ASSERT_EQ(~GetParam().update(0xFFFFFFFFu, data.data(), data.data() + size), whole)
        << "trial " << trial << ", " << size << " bytes whole";

    // Pieces of up to 300 bytes, or up to the whole, half of the time.
    const std::size_t largest = trial % 2 == 0 ? 300 : size + 1;
    std::uint32_t running = 0xFFFFFFFFu;
    for (std::size_t at = 0; at < size;) {
      const std::size_t piece = std::min<std::size_t>(random() % largest, size - at);
      running = GetParam().update(running, data.data() + at, data.data() + at + piece);
      at += piece;
    }
    EXPECT_EQ(~running, whole) << "trial " << trial << ", " << size << " bytes in pieces";
  }
}

TEST_P(Crc32ImplementationTest, EmptyRangeReturnsTheRunningValue) {
  const std::uint8_t byte = 0;
  EXPECT_EQ(GetParam().update(0x12345678u, &byte, &byte), 0x12345678u);
  EXPECT_EQ(GetParam().update(0x12345678u, nullptr, nullptr), 0x12345678u);
}

INSTANTIATE_TEST_SUITE_P(AllImplementations, Crc32ImplementationTest,
                         ::testing::ValuesIn(kCrcImplementations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Crc32UpdateTest, LoadTimeChoiceIsTheFastestImplementationOfThisCpu) {
  const Crc32Implementation expected =
      detail::Crc32ImplementationSupported(Crc32Implementation::kClmul)
          ? Crc32Implementation::kClmul
          : Crc32Implementation::kSlicing8;
  EXPECT_EQ(detail::ActiveCrc32Implementation(), expected);
}

TEST(Crc32UpdateTest, AnySplitOfARangeGivesTheSameValue) {
  std::mt19937 random(7);
  const std::vector<std::uint8_t> data = RandomBytes(4099, random);
  const std::uint32_t whole = BitwiseCrc(data.data(), data.size());
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, data.data(), data.data() + data.size()), whole);

  for (int trial = 0; trial < 50; ++trial) {
    std::uint32_t running = 0xFFFFFFFFu;
    std::size_t at = 0;
    while (at < data.size()) {
      const std::size_t piece = std::min<std::size_t>(random() % 300, data.size() - at);
      running = Crc32Update(running, data.data() + at, data.data() + at + piece);
      at += piece;
    }
    EXPECT_EQ(~running, whole) << "trial " << trial;
  }
}

TEST(Crc32UpdateTest, EmptyRangeReturnsTheRunningValue) {
  const std::uint8_t byte = 0;
  EXPECT_EQ(Crc32Update(0x12345678u, &byte, &byte), 0x12345678u);
  EXPECT_EQ(Crc32Update(0x12345678u, nullptr, nullptr), 0x12345678u);
}

// TableEntry reads entry i of the byte table: one byte i through the byte
// loop from register 0 is table[i].
std::uint32_t TableEntry(std::uint32_t i) {
  const auto byte = static_cast<std::uint8_t>(i);
  return detail::Crc32UpdatePortable(0, &byte, &byte + 1);
}

TEST(Crc32TableTest, EveryEntryIsTheRemainderOfItsByte) {
  std::uint32_t table[256];
  for (std::uint32_t i = 0; i < 256; ++i) table[i] = TableEntry(i);
  EXPECT_EQ(table[0], 0x00000000u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
  // Entry i is the register i shifted through eight bits.
  for (std::uint32_t i = 0; i < 256; ++i) {
    const auto byte = static_cast<std::uint8_t>(i);
    EXPECT_EQ(table[i], testsupport::ReferenceCrc32(&byte, 1, 0)) << "entry " << i;
  }
}

// Polynomials over GF(2) as integers, bit n the coefficient of x^n.
constexpr std::uint64_t kP = 0x104C11DB7;  // x^32 + x^26 + ... + 1

std::uint64_t PowerModP(int n) {
  std::uint64_t remainder = 1;
  for (int i = 0; i < n; ++i) {
    remainder <<= 1;
    if (remainder & (std::uint64_t{1} << 32)) remainder ^= kP;
  }
  return remainder;
}

// floor(x^64 / P) by long division.
std::uint64_t QuotientOfX64ByP() {
  std::uint64_t quotient = 0;
  std::uint64_t remainder = std::uint64_t{1} << 32;  // the top 33 bits of x^64
  for (int bit = 32; bit >= 0; --bit) {
    if (remainder & (std::uint64_t{1} << 32)) {
      quotient |= std::uint64_t{1} << bit;
      remainder ^= kP;
    }
    remainder <<= 1;
  }
  return quotient;
}

// The 33-bit reversal: the reflected form of a polynomial of degree <= 32.
std::uint64_t Reflect33(std::uint64_t value) {
  std::uint64_t reflected = 0;
  for (int i = 0; i < 33; ++i) reflected |= ((value >> i) & 1) << (32 - i);
  return reflected;
}

TEST(Crc32FoldingConstantsTest, EveryConstantIsItsPowerOfXModP) {
  const detail::Crc32FoldingConstants& k = detail::Crc32Constants();
  EXPECT_EQ(k.fold4First, Reflect33(PowerModP(512 + 32)));
  EXPECT_EQ(k.fold4Second, Reflect33(PowerModP(512 - 32)));
  EXPECT_EQ(k.fold1First, Reflect33(PowerModP(128 + 32)));
  EXPECT_EQ(k.fold1Second, Reflect33(PowerModP(128 - 32)));
  EXPECT_EQ(k.fold64, Reflect33(PowerModP(64)));
  EXPECT_EQ(k.polynomial, Reflect33(kP));
  EXPECT_EQ(k.barrettMu, Reflect33(QuotientOfX64ByP()));
  EXPECT_EQ(k.polynomial, 0x1DB710641u);  // 0xEDB88320 with its x^32 term
}

}  // namespace
}  // namespace ryipc
