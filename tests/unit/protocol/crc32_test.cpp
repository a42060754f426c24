// crc32_test.cpp — the CRC-32 against reference values and against an
// independent bitwise computation.
#include "protocol/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace ryipc {
namespace {

// Compares Crc32Update and its table with known values and with a table-free computation.
// Crc32Update only carries a running value forward: the caller starts it at all ones and inverts
// it once at the end, as this helper does. That is why a range can be summed in pieces, each
// result passed into the next call.
std::uint32_t Crc(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return ~Crc32Update(0xFFFFFFFFu, bytes, bytes + text.size());
}

// The reflected algorithm one bit at a time, with no table at all.
std::uint32_t BitwiseCrc(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and 0 when it is clear, so the
    // polynomial is folded in without a branch. A crc of 1 becomes 0 ^ 0xEDB88320; a crc of 2 just
    // becomes 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

struct CrcVector {
  const char* name;
  std::string_view input;
  std::uint32_t crc;
};
// clang-format off
constexpr CrcVector kCrcVectors[] = {
    {"Empty",  "",                                            0x00000000},
    {"A",      "a",                                           0xE8B7BE43},
    {"Digits", "123456789",                                   0xCBF43926},  // CRC-32/ISO-HDLC check value
    {"Fox",    "The quick brown fox jumps over the lazy dog", 0x414FA339},  // zlib crc32()
};
// clang-format on

class CrcVectorTest : public ::testing::TestWithParam<CrcVector> {};

TEST_P(CrcVectorTest, MatchesReference) { EXPECT_EQ(Crc(GetParam().input), GetParam().crc); }

// The vector's name becomes part of the test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Reference, CrcVectorTest, ::testing::ValuesIn(kCrcVectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Crc32TableTest, EveryEntryIsTheRemainderOfItsByte) {
  const std::uint32_t* table = Crc32Table();
  EXPECT_EQ(table[0], 0x00000000u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Entry 1 becomes 0xEDB88320 after the first step and 0x77073096 after the eighth, the value
    // checked above.
    std::uint32_t entry = i;
    for (int bit = 0; bit < 8; ++bit) entry = (entry >> 1) ^ (0xEDB88320u & (0u - (entry & 1)));
    EXPECT_EQ(table[i], entry) << "entry " << i;
  }
}

TEST(Crc32UpdateTest, AnySplitOfARangeGivesTheSameValue) {
  std::mt19937 random(7);
  // 4099 is 4096 + 3, so a loop that takes 4, 8 or 16 bytes at a time is left with a tail.
  std::vector<std::uint8_t> data(4099);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  const std::uint32_t whole = BitwiseCrc(data.data(), data.size());
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, data.data(), data.data() + data.size()), whole);

  for (int trial = 0; trial < 50; ++trial) {
    std::uint32_t running = 0xFFFFFFFFu;
    std::size_t at = 0;
    while (at < data.size()) {
      // A piece may be empty, which must leave the running value alone; the last one is cut to
      // what remains.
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

}  // namespace
}  // namespace ryipc
