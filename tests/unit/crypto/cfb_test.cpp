// cfb_test.cpp — the CFB128 payload stream with every block cipher
// implementation: the NIST reference vector, round trips over pointers,
// vector positions and other positions, in place and into a separate
// buffer, the feedback from one block to the next, and agreement with a
// block-at-a-time reference on random keys and lengths.
#include "crypto/cfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/bytes.h"
#include "support/random_bytes.h"
#include "unit/crypto/cipher_implementations.h"

namespace ryipc {
namespace {

using cryptotest::Implementation;
using cryptotest::ImplementationName;
using cryptotest::kImplementations;
using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::RandomBytes;
using ByteVector = std::vector<std::uint8_t>;

CipherContext MakeContext(const std::uint8_t* key, CipherImplementation kind) {
  CipherContext context{};
  EXPECT_TRUE(detail::SetCipherKeyWith(context, key, kind));
  return context;
}

CipherContext MakeContext(const std::string& hexKey, CipherImplementation kind) {
  const Bytes key = FromHex(hexKey);
  EXPECT_EQ(key.value.size(), 16u);
  return MakeContext(key.value.data(), kind);
}

// The reference stream: CFB128 one block at a time with the table-driven
// AesEncryptBlock and a key schedule of its own, whichever implementation
// the context under test uses.
ByteVector ReferenceStream(const std::uint8_t* key, const std::uint8_t (&iv)[kAesBlockBytes],
                           const ByteVector& input, bool encrypt) {
  std::uint32_t roundKeys[44];
  const int rounds = AesSetEncryptKey(roundKeys, key, 128);
  const auto block = [&](const std::uint8_t* in, std::uint8_t* out) {
    AesEncryptBlock(roundKeys, rounds, in, out);
  };
  ByteVector output(input.size());
  if (encrypt) {
    detail::CfbEncryptBlocks(block, iv, input.begin(), input.end(), output.begin());
  } else {
    detail::CfbDecryptBlocks(block, iv, input.begin(), input.end(), output.begin());
  }
  return output;
}

// Every test below runs once per implementation, skipped where the CPU
// lacks it.
class CfbTest : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override { SKIP_UNLESS_SUPPORTED(GetParam()); }
  CipherContext Context(const std::string& hexKey) const {
    return MakeContext(hexKey, GetParam().kind);
  }
};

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

class CfbVectorTest : public CfbTest {
 protected:
  void SetUp() override {
    CfbTest::SetUp();
    if (IsSkipped()) return;
    const Sp80038aVector v;
    context_ = Context(v.key);
    const Bytes iv = FromHex(v.iv);
    ASSERT_EQ(iv.value.size(), sizeof iv_);
    std::memcpy(iv_, iv.value.data(), sizeof iv_);
    plaintext_ = FromHex(v.plaintext).value;
    ciphertext_ = FromHex(v.ciphertext).value;
  }

  CipherContext context_{};
  std::uint8_t iv_[kAesBlockBytes];
  ByteVector plaintext_;
  ByteVector ciphertext_;
};

TEST_P(CfbVectorTest, F313EncryptsTheFourBlocks) {
  ByteVector out(plaintext_.size());
  const std::uint8_t* in = plaintext_.data();
  EXPECT_EQ(detail::CfbEncryptRun(context_, iv_, in, plaintext_.size(), out.data()),
            out.data() + out.size());
  EXPECT_EQ(Bytes(out), Bytes(ciphertext_));
}

TEST_P(CfbVectorTest, F314DecryptsTheFourBlocks) {
  ByteVector out(ciphertext_.size());
  const std::uint8_t* in = ciphertext_.data();
  EXPECT_EQ(detail::CfbDecryptRun(context_, iv_, in, ciphertext_.size(), out.data()),
            out.data() + out.size());
  EXPECT_EQ(Bytes(out), Bytes(plaintext_));
}

// The stream has no padding, so every shorter input, partial final block
// included, gives the matching prefix of the reference: in place over
// vector positions (one run) and over deque positions (block by block).
TEST_P(CfbVectorTest, EveryPrefixGivesThePrefixOfTheReference) {
  for (std::size_t size = 0; size <= plaintext_.size(); ++size) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const ByteVector expectedCiphertext(ciphertext_.begin(), ciphertext_.begin() + size);
    const ByteVector expectedPlaintext(plaintext_.begin(), plaintext_.begin() + size);

    ByteVector encrypted(plaintext_.begin(), plaintext_.begin() + size);
    EXPECT_EQ(detail::CfbEncryptRun(context_, iv_, encrypted.data(), size, encrypted.data()),
              encrypted.data() + size);
    EXPECT_EQ(Bytes(encrypted), Bytes(expectedCiphertext));
    ByteVector decrypted = expectedCiphertext;
    EXPECT_EQ(detail::CfbDecryptRun(context_, iv_, decrypted.data(), size, decrypted.data()),
              decrypted.data() + size);
    EXPECT_EQ(Bytes(decrypted), Bytes(expectedPlaintext));

    std::deque<std::uint8_t> queue(expectedPlaintext.begin(), expectedPlaintext.end());
    const detail::TableBlock block{context_};
    EXPECT_EQ(detail::CfbEncryptBlocks(block, iv_, queue.begin(), queue.end(), queue.begin()),
              queue.end());
    EXPECT_EQ(Bytes(ByteVector(queue.begin(), queue.end())), Bytes(expectedCiphertext));
    EXPECT_EQ(detail::CfbDecryptBlocks(block, iv_, queue.begin(), queue.end(), queue.begin()),
              queue.end());
    EXPECT_EQ(Bytes(ByteVector(queue.begin(), queue.end())), Bytes(expectedPlaintext));
  }
}

INSTANTIATE_TEST_SUITE_P(AllImplementations, CfbVectorTest, ::testing::ValuesIn(kImplementations),
                         ImplementationName);

// The ways the stream may be called: byte pointers and vector positions
// (one contiguous run) or other positions (the loop a block at a time), in
// place or into a separate buffer.
enum class Positions { kPointers, kVector, kDeque };
struct Variant {
  const char* name;
  Positions positions;
  bool inPlace;
};
constexpr Variant kVariants[] = {
    {"PointersInPlace", Positions::kPointers, true},
    {"PointersSeparate", Positions::kPointers, false},
    {"IteratorsInPlace", Positions::kVector, true},
    {"IteratorsSeparate", Positions::kVector, false},
    {"DequeInPlace", Positions::kDeque, true},
    {"DequeIntoVector", Positions::kDeque, false},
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
  if (variant.positions == Positions::kDeque && variant.inPlace) {
    std::deque<std::uint8_t> queue(input.begin(), input.end());
    EXPECT_EQ(operation(queue.begin(), queue.end(), queue.begin()), queue.end()) << variant.name;
    return ByteVector(queue.begin(), queue.end());
  }
  ByteVector buffer = input;
  buffer.resize(size + kGuard, kUntouched);
  if (variant.inPlace) {
    if (variant.positions == Positions::kPointers) {
      std::uint8_t* first = buffer.data();
      EXPECT_EQ(operation(first, first + size, first), first + size) << variant.name;
    } else {
      const auto first = buffer.begin();
      EXPECT_EQ(operation(first, first + size, first), first + size) << variant.name;
    }
  } else {
    std::fill(buffer.begin(), buffer.end(), kUntouched);
    const ByteVector original = input;
    if (variant.positions == Positions::kPointers) {
      const std::uint8_t* first = input.data();
      EXPECT_EQ(operation(first, first + size, buffer.data()), buffer.data() + size)
          << variant.name;
    } else if (variant.positions == Positions::kVector) {
      EXPECT_EQ(operation(input.cbegin(), input.cend(), buffer.begin()), buffer.begin() + size)
          << variant.name;
    } else {
      const std::deque<std::uint8_t> queue(input.begin(), input.end());
      EXPECT_EQ(operation(queue.cbegin(), queue.cend(), buffer.begin()), buffer.begin() + size)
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

using RoundTripCase = std::tuple<Implementation, std::size_t>;
class CfbRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CfbRoundTripTest, EveryWayGivesOneCiphertextAndDecryptsBack) {
  const auto& [implementation, size] = GetParam();
  SKIP_UNLESS_SUPPORTED(implementation);
  const CipherContext context =
      MakeContext("000102030405060708090a0b0c0d0e0f", implementation.kind);
  const auto encrypt = [&](auto first, auto last, auto dest) {
    return Encrypt(context, first, last, dest);
  };
  const auto decrypt = [&](auto first, auto last, auto dest) {
    return Decrypt(context, first, last, dest);
  };
  const ByteVector plaintext = RandomBytes(size, 11);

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
                         ::testing::Combine(::testing::ValuesIn(kImplementations),
                                            ::testing::Values(0, 1, 15, 16, 17, 65536)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "Bytes" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Random keys, IVs and lengths from 0 to 65536 (the largest payload), in
// place and separate, against the block-at-a-time reference: every length
// up to 300 first, so that every count of whole blocks decryption may do
// together and every tail is met.
TEST_P(CfbTest, RandomKeysAndLengthsMatchTheReference) {
  std::mt19937 random(23);
  for (int trial = 0; trial < 330; ++trial) {
    std::size_t size = static_cast<std::size_t>(trial);
    if (trial == 301) size = 65536;
    if (trial > 301) size = random() % 65537;
    const ByteVector key = RandomBytes(16, random);
    std::uint8_t iv[kAesBlockBytes];
    for (auto& byte : iv) byte = static_cast<std::uint8_t>(random());
    const ByteVector plaintext = RandomBytes(size, random);
    const CipherContext context = MakeContext(key.data(), GetParam().kind);
    const ByteVector expected = ReferenceStream(key.data(), iv, plaintext, true);
    ASSERT_EQ(Bytes(ReferenceStream(key.data(), iv, expected, false)), Bytes(plaintext));

    const bool inPlace = trial % 2 == 0;
    ByteVector ciphertext = inPlace ? plaintext : ByteVector(size);
    const std::uint8_t* in = inPlace ? ciphertext.data() : plaintext.data();
    detail::CfbEncryptRun(context, iv, in, size, ciphertext.data());
    ASSERT_EQ(Bytes(ciphertext), Bytes(expected)) << "trial " << trial << ", " << size << " bytes";

    ByteVector decrypted = inPlace ? ciphertext : ByteVector(size);
    in = inPlace ? decrypted.data() : ciphertext.data();
    detail::CfbDecryptRun(context, iv, in, size, decrypted.data());
    ASSERT_EQ(Bytes(decrypted), Bytes(plaintext)) << "trial " << trial << ", " << size << " bytes";
  }
}

TEST_P(CfbTest, SamePlaintextAlwaysGivesTheSameCiphertext) {
  const CipherContext context = Context("2b7e151628aed2a6abf7158809cf4f3c");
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
TEST_P(CfbTest, PayloadStreamMatchesTheRecordedCiphertext) {
  const CipherContext context = Context("2b7e151628aed2a6abf7158809cf4f3c");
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
TEST_P(CfbTest, SecondKeystreamBlockIsTheCipherOfTheFirstCiphertextBlock) {
  struct Case {
    const char* name;
    std::uint8_t iv[kAesBlockBytes];
  };
  Case cases[3] = {{"PayloadIv", {}}, {"Zero", {}}, {"AllOnes", {}}};
  std::memcpy(cases[0].iv, PayloadIv, kAesBlockBytes);
  std::memset(cases[2].iv, 0xFF, kAesBlockBytes);

  const CipherContext context = Context("2b7e151628aed2a6abf7158809cf4f3c");
  const ByteVector plaintext = RandomBytes(2 * kAesBlockBytes, 5);
  for (const Case& c : cases) {
    ByteVector ciphertext(plaintext.size());
    detail::CfbEncryptRun(context, c.iv, plaintext.data(), plaintext.size(), ciphertext.data());
    std::uint8_t expected[kAesBlockBytes];
    AesEncryptBlock(context.roundKeys, context.rounds, ciphertext.data(), expected);
    std::uint8_t keystream[kAesBlockBytes];
    for (std::size_t i = 0; i < kAesBlockBytes; ++i) {
      keystream[i] =
          static_cast<std::uint8_t>(ciphertext[kAesBlockBytes + i] ^ plaintext[kAesBlockBytes + i]);
    }
    EXPECT_EQ(Bytes(keystream, sizeof keystream), Bytes(expected, sizeof expected)) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(AllImplementations, CfbTest, ::testing::ValuesIn(kImplementations),
                         ImplementationName);

}  // namespace
}  // namespace ryipc
