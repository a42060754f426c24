// cfb_crc_test.cpp — EncryptWithCrc and DecryptWithCrc against Crc32Update
// and the stream taken separately, with every block cipher implementation
// and every CRC-32 implementation (the one-pass form runs only with AES-NI
// and the folding): every length up to 300 bytes and random lengths up to
// 65536, random keys, running values and data, in place and into a
// separate buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crc32/crc32.h"
#include "crypto/cfb.h"
#include "support/bytes.h"
#include "support/random_bytes.h"
#include "unit/implementation_pairs.h"

namespace ryipc {
namespace {

using testsupport::Bytes;
using testsupport::RandomBytes;
using ByteVector = std::vector<std::uint8_t>;

class CfbCrcTest : public pairtest::ImplementationPairTest {
 protected:
  // Check runs both operations over `plaintext` with a fresh random key and
  // running value, into a separate buffer and in place, against the
  // byte-table CRC and the table-driven stream.
  void Check(const ByteVector& plaintext, std::mt19937& random) {
    const ByteVector key = RandomBytes(16, random);
    CipherContext context{};
    ASSERT_TRUE(detail::SetCipherKeyWith(context, key.data(), Cipher().kind));
    CipherContext reference{};
    ASSERT_TRUE(detail::SetCipherKeyWith(reference, key.data(), CipherImplementation::kPortable));
    const std::uint32_t running = static_cast<std::uint32_t>(random());
    const std::uint8_t* const in = plaintext.data();
    const std::size_t size = plaintext.size();
    const std::uint32_t expectedCrc = detail::Crc32UpdatePortable(running, in, in + size);
    ByteVector ciphertext(size);
    Encrypt(reference, plaintext.begin(), plaintext.end(), ciphertext.begin());

    ByteVector out(size);
    EXPECT_EQ(EncryptWithCrc(context, running, in, size, out.data()), expectedCrc);
    EXPECT_EQ(Bytes(out), Bytes(ciphertext));
    ByteVector inPlace = plaintext;
    EXPECT_EQ(EncryptWithCrc(context, running, inPlace.data(), size, inPlace.data()), expectedCrc);
    EXPECT_EQ(Bytes(inPlace), Bytes(ciphertext));

    ByteVector decrypted(size);
    EXPECT_EQ(DecryptWithCrc(context, running, ciphertext.data(), size, decrypted.data()),
              expectedCrc);
    EXPECT_EQ(Bytes(decrypted), Bytes(plaintext));
    EXPECT_EQ(DecryptWithCrc(context, running, inPlace.data(), size, inPlace.data()), expectedCrc);
    EXPECT_EQ(Bytes(inPlace), Bytes(plaintext));
  }
};

TEST_P(CfbCrcTest, EveryLengthUpTo300MatchesTheSeparateSteps) {
  std::mt19937 random(300);
  for (std::size_t size = 0; size <= 300; ++size) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    Check(RandomBytes(size, random), random);
    if (HasFailure()) return;
  }
}

TEST_P(CfbCrcTest, RandomLengthsUpTo65536MatchTheSeparateSteps) {
  std::mt19937 random(65536);
  std::uniform_int_distribution<std::size_t> length(0, 65536);
  std::vector<std::size_t> sizes = {65536, 65535, 65521, 4096, 1024 + 7};
  for (int i = 0; i < 24; ++i) sizes.push_back(length(random));
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    Check(RandomBytes(size, random), random);
    if (HasFailure()) return;
  }
}

// An empty input returns the running value and writes nothing.
TEST_P(CfbCrcTest, EmptyInputReturnsTheRunningValue) {
  std::mt19937 random(0);
  const ByteVector key = RandomBytes(16, random);
  CipherContext context{};
  ASSERT_TRUE(detail::SetCipherKeyWith(context, key.data(), Cipher().kind));
  std::uint8_t byte = 0x5a;
  EXPECT_EQ(EncryptWithCrc(context, 0x89abcdefu, &byte, 0, &byte), 0x89abcdefu);
  EXPECT_EQ(DecryptWithCrc(context, 0x89abcdefu, &byte, 0, &byte), 0x89abcdefu);
  EXPECT_EQ(byte, 0x5a);
}

// A frame's CRC runs on from the header's: the fused pass continues any
// running value, as Crc32Update over the two pieces does.
TEST_P(CfbCrcTest, ContinuesACrcOverAPrecedingPiece) {
  std::mt19937 random(20);
  const ByteVector header = RandomBytes(20, random);
  const ByteVector payload = RandomBytes(65536, random);
  const ByteVector key = RandomBytes(16, random);
  CipherContext context{};
  ASSERT_TRUE(detail::SetCipherKeyWith(context, key.data(), Cipher().kind));
  ByteVector whole = header;
  whole.insert(whole.end(), payload.begin(), payload.end());
  const std::uint32_t expected =
      ~detail::Crc32UpdatePortable(0xFFFFFFFFu, whole.data(), whole.data() + whole.size());
  const std::uint32_t afterHeader = Crc32Update(0xFFFFFFFFu, header.data(), header.data() + 20);
  ByteVector buffer = payload;
  EXPECT_EQ(~EncryptWithCrc(context, afterHeader, buffer.data(), buffer.size(), buffer.data()),
            expected);
  EXPECT_EQ(~DecryptWithCrc(context, afterHeader, buffer.data(), buffer.size(), buffer.data()),
            expected);
  EXPECT_EQ(Bytes(buffer), Bytes(payload));
}

INSTANTIATE_TEST_SUITE_P(AllImplementations, CfbCrcTest, pairtest::AllImplementationPairs(),
                         pairtest::ImplementationPairName);

}  // namespace
}  // namespace ryipc
