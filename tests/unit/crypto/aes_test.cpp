// aes_test.cpp — the AES tables recomputed from field arithmetic; every
// implementation's key expansion and cipher against the FIPS-197 examples
// and against the tables on random keys; the choice made at key set-up.
#include "crypto/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/aes_ni.h"
#include "crypto/cfb.h"
#include "crypto/cipher_context.h"
#include "support/bytes.h"
#include "unit/crypto/cipher_implementations.h"

namespace ryipc {
namespace {

using cryptotest::Implementation;
using cryptotest::ImplementationName;
using cryptotest::kImplementations;
using testsupport::Bytes;
using testsupport::FromHex;

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, bit by bit.
std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= a;
    a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
  }
  return product;
}

std::uint8_t RotateLeft(std::uint8_t byte, int bits) {
  return static_cast<std::uint8_t>((byte << bits) | (byte >> (8 - bits)));
}

// The S-box from its definition: the multiplicative inverse (0 for 0),
// then the affine transform b ^ rotl(b, 1..4) ^ 0x63.
std::uint8_t SBox(std::uint8_t x) {
  std::uint8_t inverse = 0;
  for (int candidate = 1; candidate < 256 && x != 0; ++candidate) {
    if (Multiply(x, static_cast<std::uint8_t>(candidate)) == 1) {
      inverse = static_cast<std::uint8_t>(candidate);
    }
  }
  return inverse ^ RotateLeft(inverse, 1) ^ RotateLeft(inverse, 2) ^ RotateLeft(inverse, 3) ^
         RotateLeft(inverse, 4) ^ 0x63;
}

std::uint32_t Word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16) | (std::uint32_t{b2} << 8) | b3;
}

TEST(AesTableTest, TheComputedSBoxMatchesFips197) {
  // Spot values of FIPS-197 Figure 7, so the recomputation below rests on a
  // known S-box.
  EXPECT_EQ(SBox(0x00), 0x63);
  EXPECT_EQ(SBox(0x01), 0x7c);
  EXPECT_EQ(SBox(0x53), 0xed);
  EXPECT_EQ(SBox(0xff), 0x16);
}

TEST(AesTableTest, EveryEntryIsMadeOfTheSBoxAndItsMultiples) {
  const std::uint32_t* te[5];
  for (int which = 0; which < 5; ++which) {
    te[which] = detail::AesTable(which);
    ASSERT_NE(te[which], nullptr) << "Te" << which;
  }
  EXPECT_EQ(detail::AesTable(5), nullptr);
  EXPECT_EQ(detail::AesTable(-1), nullptr);

  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = SBox(static_cast<std::uint8_t>(x));
    const std::uint8_t s2 = Multiply(s, 2);
    const std::uint8_t s3 = Multiply(s, 3);
    EXPECT_EQ(te[0][x], Word(s2, s, s, s3)) << "Te0[" << x << "]";
    EXPECT_EQ(te[1][x], Word(s3, s2, s, s)) << "Te1[" << x << "]";
    EXPECT_EQ(te[2][x], Word(s, s3, s2, s)) << "Te2[" << x << "]";
    EXPECT_EQ(te[3][x], Word(s, s, s3, s2)) << "Te3[" << x << "]";
    EXPECT_EQ(te[4][x], Word(s, s, s, s)) << "Te4[" << x << "]";
  }
}

TEST(AesTableTest, RconHoldsThePowersOfXInTheTopByte) {
  const std::uint32_t* rcon = detail::AesRcon();
  std::uint8_t power = 1;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(rcon[i], Word(power, 0, 0, 0)) << "rcon[" << i << "]";
    power = Multiply(power, 2);
  }
}

TEST(AesSetEncryptKeyTest, RoundCountFollowsTheKeyLength) {
  struct Case {
    int keyBits;
    int rounds;
  };
  const std::uint8_t key[32] = {};
  for (const Case c : {Case{128, 10}, Case{192, 12}, Case{256, 14}, Case{64, 0}, Case{129, 0},
                       Case{0, 0}, Case{-128, 0}}) {
    std::uint32_t roundKeys[60];
    EXPECT_EQ(AesSetEncryptKey(roundKeys, key, c.keyBits), c.rounds) << "keyBits " << c.keyBits;
  }
}

// FIPS-197 Appendix A.1: the expansion of the 128-bit key
// 2b7e151628aed2a6abf7158809cf4f3c, words w[0] to w[43].
constexpr char kA1Key[] = "2b7e151628aed2a6abf7158809cf4f3c";
// clang-format off
constexpr std::uint32_t kA1Schedule[44] = {
    0x2b7e1516, 0x28aed2a6, 0xabf71588, 0x09cf4f3c,
    0xa0fafe17, 0x88542cb1, 0x23a33939, 0x2a6c7605,
    0xf2c295f2, 0x7a96b943, 0x5935807a, 0x7359f67f,
    0x3d80477d, 0x4716fe3e, 0x1e237e44, 0x6d7a883b,
    0xef44a541, 0xa8525b7f, 0xb671253b, 0xdb0bad00,
    0xd4d1c6f8, 0x7c839d87, 0xcaf2b8bc, 0x11f915bc,
    0x6d88a37a, 0x110b3efd, 0xdbf98641, 0xca0093fd,
    0x4e54f70e, 0x5f5fc9f3, 0x84a64fb2, 0x4ea6dc4f,
    0xead27321, 0xb58dbad2, 0x312bf560, 0x7f8d292f,
    0xac7766f3, 0x19fadc21, 0x28d12941, 0x575c006e,
    0xd014f9a8, 0xc9ee2589, 0xe13f0cc8, 0xb6630ca6,
};
// clang-format on

TEST(AesSetEncryptKeyTest, ExpandsTheAppendixA1KeyIntoItsSchedule) {
  const Bytes key = FromHex(kA1Key);
  std::uint32_t roundKeys[44];
  ASSERT_EQ(AesSetEncryptKey(roundKeys, key.value.data(), 128), 10);
  for (int i = 0; i < 44; ++i) EXPECT_EQ(roundKeys[i], kA1Schedule[i]) << "w[" << i << "]";
}

struct BlockVector {
  const char* name;
  int keyBits;
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};
// FIPS-197 Appendix C: example vectors C.1 (AES-128), C.2 (AES-192) and
// C.3 (AES-256).
// clang-format off
const BlockVector kBlockVectors[] = {
    {"C1Aes128", 128, "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C2Aes192", 192, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C3Aes256", 256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};
// clang-format on

// gtest names a vector by its name rather than dumping its bytes.
void PrintTo(const BlockVector& vector, std::ostream* out) { *out << vector.name; }

// KeySizeSupported: the AES-NI implementation expands 128-bit keys only,
// the only size the library uses; the tables take all three.
bool KeySizeSupported(CipherImplementation kind, int keyBits) {
  return kind == CipherImplementation::kPortable || keyBits == 128;
}

// EncryptOneBlock runs one implementation's own key expansion and block
// function, `in` and `out` possibly the same block.
void EncryptOneBlock(CipherImplementation kind, const Bytes& key, int keyBits,
                     const std::uint8_t* in, std::uint8_t* out) {
  if (kind == CipherImplementation::kAesNi) {
    std::uint8_t schedule[detail::kAesNiRoundKeyBytes];
    detail::AesSetEncryptKeyAesNi(schedule, key.value.data());
    detail::AesEncryptBlockAesNi(schedule, in, out);
  } else {
    std::uint32_t roundKeys[60];
    const int rounds = AesSetEncryptKeyPortable(roundKeys, key.value.data(), keyBits);
    AesEncryptBlockPortable(roundKeys, rounds, in, out);
  }
}

using BlockCase = std::tuple<Implementation, BlockVector>;

// Every implementation with every vector of a key size it takes.
std::vector<BlockCase> BlockCases() {
  std::vector<BlockCase> cases;
  for (const Implementation& implementation : kImplementations) {
    for (const BlockVector& vector : kBlockVectors) {
      if (KeySizeSupported(implementation.kind, vector.keyBits)) {
        cases.emplace_back(implementation, vector);
      }
    }
  }
  return cases;
}

// EncryptThroughContext encrypts the block `in` with the context's own
// implementation: one block of CFB128 over zeros, from `in` as the IV, is
// the cipher of `in`.
void EncryptThroughContext(const CipherContext& context, const std::uint8_t* in,
                           std::uint8_t* out) {
  std::uint8_t iv[kAesBlockBytes];
  std::memcpy(iv, in, sizeof iv);
  const std::uint8_t zeros[kAesBlockBytes] = {};
  detail::CfbEncryptRun(context, iv, zeros, sizeof zeros, out);
}

class AesBlockVectorTest : public ::testing::TestWithParam<BlockCase> {};

// The vector through the implementation's own functions, separate and in
// place, and for a 128-bit key through a CipherContext holding it.
TEST_P(AesBlockVectorTest, EncryptsTheExampleBlock) {
  const auto& [implementation, v] = GetParam();
  SKIP_UNLESS_SUPPORTED(implementation);
  const Bytes key = FromHex(v.key);
  const Bytes plaintext = FromHex(v.plaintext);
  const Bytes expected = FromHex(v.ciphertext);
  ASSERT_EQ(key.value.size() * 8, static_cast<std::size_t>(v.keyBits));

  std::uint8_t out[kAesBlockBytes];
  EncryptOneBlock(implementation.kind, key, v.keyBits, plaintext.value.data(), out);
  EXPECT_EQ(Bytes(out, sizeof out), expected);
  std::memcpy(out, plaintext.value.data(), sizeof out);
  EncryptOneBlock(implementation.kind, key, v.keyBits, out, out);
  EXPECT_EQ(Bytes(out, sizeof out), expected) << "in place";

  if (v.keyBits == 128) {
    CipherContext context{};
    ASSERT_TRUE(detail::SetCipherKeyWith(context, key.value.data(), implementation.kind));
    EncryptThroughContext(context, plaintext.value.data(), out);
    EXPECT_EQ(Bytes(out, sizeof out), expected) << "through the context";
  }
}

INSTANTIATE_TEST_SUITE_P(Fips197, AesBlockVectorTest, ::testing::ValuesIn(BlockCases()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

class CipherContextTest : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override { SKIP_UNLESS_SUPPORTED(GetParam()); }
};

// Both forms of the schedule: the words, and for AES-NI the same words as
// bytes, most significant first.
TEST_P(CipherContextTest, HoldsTheAppendixA1Schedule) {
  const Bytes key = FromHex(kA1Key);
  CipherContext context{};
  ASSERT_TRUE(detail::SetCipherKeyWith(context, key.value.data(), GetParam().kind));
  EXPECT_EQ(context.implementation, GetParam().kind);
  EXPECT_EQ(context.rounds, 10);
  for (int i = 0; i < 44; ++i) {
    EXPECT_EQ(context.roundKeys[i], kA1Schedule[i]) << "w[" << i << "]";
    if (GetParam().kind != CipherImplementation::kAesNi) continue;
    for (int b = 0; b < 4; ++b) {
      EXPECT_EQ(context.roundKeyBytes[4 * i + b],
                static_cast<std::uint8_t>(kA1Schedule[i] >> (24 - 8 * b)))
          << "byte " << b << " of w[" << i << "]";
    }
  }
}

TEST_P(CipherContextTest, RandomKeysAndBlocksMatchTheTables) {
  std::mt19937 random(17);
  for (int trial = 0; trial < 100; ++trial) {
    std::uint8_t key[16];
    for (auto& byte : key) byte = static_cast<std::uint8_t>(random());
    std::uint32_t expectedSchedule[44];
    ASSERT_EQ(AesSetEncryptKeyPortable(expectedSchedule, key, 128), 10);
    CipherContext context{};
    ASSERT_TRUE(detail::SetCipherKeyWith(context, key, GetParam().kind));
    ASSERT_EQ(context.rounds, 10);
    ASSERT_EQ(Bytes(context.roundKeys, sizeof context.roundKeys),
              Bytes(expectedSchedule, sizeof expectedSchedule))
        << "trial " << trial;
    for (int block = 0; block < 10; ++block) {
      std::uint8_t in[kAesBlockBytes];
      for (auto& byte : in) byte = static_cast<std::uint8_t>(random());
      std::uint8_t expected[kAesBlockBytes];
      AesEncryptBlockPortable(expectedSchedule, 10, in, expected);
      std::uint8_t out[kAesBlockBytes];
      EncryptThroughContext(context, in, out);
      ASSERT_EQ(Bytes(out, sizeof out), Bytes(expected, sizeof expected))
          << "trial " << trial << ", block " << block;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllImplementations, CipherContextTest,
                         ::testing::ValuesIn(kImplementations), ImplementationName);

TEST(SetCipherKeyTest, ChoosesAesNiExactlyWhenTheCpuHasIt) {
  const bool aesNi = detail::CipherImplementationSupported(CipherImplementation::kAesNi);
  const Bytes key = FromHex(kA1Key);
  CipherContext context{};
  SetCipherKey(context, key.value.data());
  EXPECT_EQ(context.implementation,
            aesNi ? CipherImplementation::kAesNi : CipherImplementation::kPortable);
  EXPECT_EQ(Bytes(context.roundKeys, sizeof context.roundKeys),
            Bytes(kA1Schedule, sizeof kA1Schedule));
  CipherContext forced{};
  EXPECT_EQ(detail::SetCipherKeyWith(forced, key.value.data(), CipherImplementation::kAesNi),
            aesNi);
}

// A context value-initialised and filled by AesSetEncryptKey alone, as
// older code does, encrypts with the tables.
TEST(SetCipherKeyTest, AValueInitialisedContextIsPortable) {
  const CipherContext context{};
  EXPECT_EQ(context.implementation, CipherImplementation::kPortable);
}

}  // namespace
}  // namespace ryipc
