// cfb_test.cpp — the CFB128 payload stream: the NIST reference vector, round
// trips over pointers and vector positions, in place and into a separate
// buffer, and the feedback from one block to the next.
#include "crypto/cfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ryipc {
namespace {

using testsupport::Bytes;
using testsupport::FromHex;
using ByteVector = std::vector<std::uint8_t>;

CipherContext MakeContext(const std::string& hexKey) {
  const Bytes key = FromHex(hexKey);
  CipherContext context{};
  context.rounds = AesSetEncryptKey(context.roundKeys, key.value.data(), 128);
  return context;
}

ByteVector RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  ByteVector bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// NIST SP 800-38A, F.3.13 (CFB128-AES128.Encrypt) and F.3.14
// (CFB128-AES128.Decrypt): one key, IV, plaintext and ciphertext for both.
struct Sp80038aVector {
  const char* key = "2b7e151628aed2a6abf7158809cf4f3c";
  const char* iv = "000102030405060708090a0b0c0d0e0f";
  const char* plaintext =
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
  const char* ciphertext =
      "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
      "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6";
};

class CfbVectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Sp80038aVector v;
    context_ = MakeContext(v.key);
    const Bytes iv = FromHex(v.iv);
    ASSERT_EQ(iv.value.size(), sizeof iv_);
    std::memcpy(iv_, iv.value.data(), sizeof iv_);
    plaintext_ = FromHex(v.plaintext).value;
    ciphertext_ = FromHex(v.ciphertext).value;
  }

  CipherContext context_;
  std::uint8_t iv_[kAesBlockBytes];
  ByteVector plaintext_;
  ByteVector ciphertext_;
};

TEST_F(CfbVectorTest, F313EncryptsTheFourBlocks) {
  ByteVector out(plaintext_.size());
  const std::uint8_t* in = plaintext_.data();
  EXPECT_EQ(CfbEncrypt(context_, iv_, in, in + plaintext_.size(), out.data()),
            out.data() + out.size());
  EXPECT_EQ(Bytes(out), Bytes(ciphertext_));
}

TEST_F(CfbVectorTest, F314DecryptsTheFourBlocks) {
  ByteVector out(ciphertext_.size());
  const std::uint8_t* in = ciphertext_.data();
  EXPECT_EQ(CfbDecrypt(context_, iv_, in, in + ciphertext_.size(), out.data()),
            out.data() + out.size());
  EXPECT_EQ(Bytes(out), Bytes(plaintext_));
}

// The stream has no padding, so every shorter input, partial final block
// included, gives the matching prefix of the reference.
TEST_F(CfbVectorTest, EveryPrefixGivesThePrefixOfTheReference) {
  for (std::size_t size = 0; size <= plaintext_.size(); ++size) {
    ByteVector encrypted(plaintext_.begin(), plaintext_.begin() + size);
    EXPECT_EQ(CfbEncrypt(context_, iv_, encrypted.begin(), encrypted.end(), encrypted.begin()),
              encrypted.end());
    EXPECT_EQ(Bytes(encrypted), Bytes(ByteVector(ciphertext_.begin(), ciphertext_.begin() + size)))
        << size << " bytes";

    ByteVector decrypted(ciphertext_.begin(), ciphertext_.begin() + size);
    EXPECT_EQ(CfbDecrypt(context_, iv_, decrypted.begin(), decrypted.end(), decrypted.begin()),
              decrypted.end());
    EXPECT_EQ(Bytes(decrypted), Bytes(ByteVector(plaintext_.begin(), plaintext_.begin() + size)))
        << size << " bytes";
  }
}

// The four ways the library calls the stream: byte pointers or vector
// positions, in place or into a separate buffer.
struct Variant {
  const char* name;
  bool pointers;
  bool inPlace;
};
constexpr Variant kVariants[] = {
    {"PointersInPlace", true, true},
    {"PointersSeparate", true, false},
    {"IteratorsInPlace", false, true},
    {"IteratorsSeparate", false, false},
};

// Apply runs `operation` (Encrypt or Decrypt, as a generic lambda) to
// `input` the way `variant` says and returns what it wrote, checking the
// returned position, that a separate input is left alone and that nothing
// is written past the output.
template <typename Operation>
ByteVector Apply(Operation operation, const ByteVector& input, const Variant& variant) {
  constexpr std::size_t kGuard = 32;
  constexpr std::uint8_t kUntouched = 0xA5;
  const std::size_t size = input.size();
  ByteVector buffer = input;
  buffer.resize(size + kGuard, kUntouched);
  if (variant.inPlace) {
    if (variant.pointers) {
      std::uint8_t* first = buffer.data();
      EXPECT_EQ(operation(first, first + size, first), first + size) << variant.name;
    } else {
      const auto first = buffer.begin();
      EXPECT_EQ(operation(first, first + size, first), first + size) << variant.name;
    }
  } else {
    std::fill(buffer.begin(), buffer.end(), kUntouched);
    const ByteVector original = input;
    if (variant.pointers) {
      const std::uint8_t* first = input.data();
      EXPECT_EQ(operation(first, first + size, buffer.data()), buffer.data() + size)
          << variant.name;
    } else {
      EXPECT_EQ(operation(input.cbegin(), input.cend(), buffer.begin()), buffer.begin() + size)
          << variant.name;
    }
    EXPECT_EQ(Bytes(input), Bytes(original)) << variant.name << ": the input changed";
  }
  EXPECT_EQ(Bytes(ByteVector(buffer.begin() + size, buffer.end())),
            Bytes(ByteVector(kGuard, kUntouched)))
      << variant.name << ": written past the output";
  buffer.resize(size);
  return buffer;
}

class CfbRoundTripTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CfbRoundTripTest, EveryWayGivesOneCiphertextAndDecryptsBack) {
  const CipherContext context = MakeContext("000102030405060708090a0b0c0d0e0f");
  const auto encrypt = [&](auto first, auto last, auto dest) {
    return Encrypt(context, first, last, dest);
  };
  const auto decrypt = [&](auto first, auto last, auto dest) {
    return Decrypt(context, first, last, dest);
  };
  const ByteVector plaintext = RandomBytes(GetParam(), 11);

  const ByteVector ciphertext = Apply(encrypt, plaintext, kVariants[0]);
  ASSERT_EQ(ciphertext.size(), plaintext.size());
  if (!plaintext.empty()) {
    EXPECT_NE(Bytes(ciphertext), Bytes(plaintext));
  }
  for (const Variant& variant : kVariants) {
    EXPECT_EQ(Bytes(Apply(encrypt, plaintext, variant)), Bytes(ciphertext)) << variant.name;
    EXPECT_EQ(Bytes(Apply(decrypt, ciphertext, variant)), Bytes(plaintext)) << variant.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, CfbRoundTripTest,
                         ::testing::Values(0, 1, 15, 16, 17, 65536),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST(CfbStreamTest, SamePlaintextAlwaysGivesTheSameCiphertext) {
  const CipherContext context = MakeContext("2b7e151628aed2a6abf7158809cf4f3c");
  const ByteVector plaintext = RandomBytes(100, 3);
  ByteVector first(plaintext.size());
  ByteVector second(plaintext.size());
  Encrypt(context, plaintext.begin(), plaintext.end(), first.begin());
  Encrypt(context, plaintext.begin(), plaintext.end(), second.begin());
  EXPECT_EQ(Bytes(first), Bytes(second));
}

// Both ends must derive the same stream, and PayloadIv is never sent, so
// the stream of every build is pinned here: recorded with OpenSSL's
// aes-128-cfb and the IV 54283d113ad0e2f0280f914daea17033. If this fails,
// the build no longer understands earlier ones.
TEST(CfbStreamTest, PayloadStreamMatchesTheRecordedCiphertext) {
  const CipherContext context = MakeContext("2b7e151628aed2a6abf7158809cf4f3c");
  const ByteVector plaintext =
      FromHex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51 30c81c46").value;
  const Bytes expected =
      FromHex("b0d734d69816cce354d403fb2cc62dbd 52bee52f425daabc840b492d5009a6c7 c1c29d2c");
  ByteVector ciphertext(plaintext.size());
  Encrypt(context, plaintext.begin(), plaintext.end(), ciphertext.begin());
  EXPECT_EQ(Bytes(ciphertext), expected);
  ByteVector decrypted(ciphertext.size());
  Decrypt(context, ciphertext.begin(), ciphertext.end(), decrypted.begin());
  EXPECT_EQ(Bytes(decrypted), Bytes(plaintext));
}

// From the second block on, the keystream is the encryption of the previous
// ciphertext block, whatever the IV was.
TEST(CfbStreamTest, SecondKeystreamBlockIsTheCipherOfTheFirstCiphertextBlock) {
  struct Case {
    const char* name;
    std::uint8_t iv[kAesBlockBytes];
  };
  Case cases[3] = {{"PayloadIv", {}}, {"Zero", {}}, {"AllOnes", {}}};
  std::memcpy(cases[0].iv, PayloadIv, kAesBlockBytes);
  std::memset(cases[2].iv, 0xFF, kAesBlockBytes);

  const CipherContext context = MakeContext("2b7e151628aed2a6abf7158809cf4f3c");
  const ByteVector plaintext = RandomBytes(2 * kAesBlockBytes, 5);
  for (const Case& c : cases) {
    ByteVector ciphertext(plaintext.size());
    CfbEncrypt(context, c.iv, plaintext.data(), plaintext.data() + plaintext.size(),
               ciphertext.data());
    std::uint8_t expected[kAesBlockBytes];
    AesEncryptBlock(context.roundKeys, context.rounds, ciphertext.data(), expected);
    std::uint8_t keystream[kAesBlockBytes];
    for (std::size_t i = 0; i < kAesBlockBytes; ++i) {
      keystream[i] = static_cast<std::uint8_t>(ciphertext[kAesBlockBytes + i] ^
                                               plaintext[kAesBlockBytes + i]);
    }
    EXPECT_EQ(Bytes(keystream, sizeof keystream), Bytes(expected, sizeof expected)) << c.name;
  }
}

}  // namespace
}  // namespace ryipc
