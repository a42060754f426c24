// payload_test.cpp — SealPayload and OpenPayload, with every CRC-32 and
// every block cipher implementation, against a bitwise CRC and the
// reference cipher: every length from 0 to 300 bytes, keyed and unkeyed,
// sealed into a separate buffer (a request) and in place (a reply), opened
// by a receiver with the same key, with none, and after a flipped bit.
#include "protocol/payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crc32/crc32.h"
#include "crypto/cipher_context.h"
#include "support/bytes.h"
#include "support/reference_cipher.h"
#include "unit/implementation_pairs.h"
#include "unit/protocol/payload_reference.h"

namespace ryipc {
namespace {

using payloadtest::BitwiseCrc;
using payloadtest::ExactBlock;
using testsupport::Bytes;

constexpr std::uint8_t kKey[16] = {0x9c, 0x01, 0x7e, 0x55, 0x20, 0xd3, 0x4a, 0xb8,
                                   0x0f, 0x66, 0xe1, 0x3c, 0x92, 0x47, 0xad, 0x18};
constexpr std::uint32_t kLongestLength = 300;

Bytes Plaintext(std::uint32_t size) {
  Bytes bytes;
  for (std::uint32_t i = 0; i < size; ++i) {
    bytes.value.push_back(static_cast<std::uint8_t>(i * 151 + 7));
  }
  return bytes;
}

// Open checks `wire` as a receiver holding `cipher` would, on a copy of the
// sealed header, and leaves the payload as OpenPayload left it in `out`.
DWORD Open(const MessageHeader& sealed, const CipherContext* cipher, const Bytes& wire,
           Bytes& out) {
  MessageHeader header = sealed;
  const FrameCheck check(header);
  const ExactBlock payload(wire);
  const DWORD result = OpenPayload(header, check, cipher, payload.Data(), payload.Size());
  out = payload.Contents();
  return result;
}

class PayloadTest : public pairtest::ImplementationPairTest {
 protected:
  void SetUp() override {
    ImplementationPairTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(detail::SetCipherKeyWith(context_, kKey, Cipher().kind));
  }

  // The sealed frame of `plaintext` has the flag exactly when keyed and not
  // empty, the CRC of header and plaintext, and the reference ciphertext
  // when flagged (the plaintext otherwise).
  static void ExpectSealed(const MessageHeader& sealed, bool keyed, const Bytes& plaintext,
                           const Bytes& wire) {
    const bool flagged = keyed && !plaintext.value.empty();
    EXPECT_EQ(sealed.flags, flagged ? RYIPC_FLAG_ENCRYPTED : 0u);
    EXPECT_EQ(sealed.crc, BitwiseCrc(sealed, plaintext));
    EXPECT_EQ(wire, flagged ? testsupport::EncryptedPayload(kKey, plaintext) : plaintext);
  }

  // ExpectOpens opens what was sealed with the same key, with no key and
  // with one payload bit flipped.
  void ExpectOpens(const MessageHeader& sealed, const CipherContext* cipher, const Bytes& plaintext,
                   const Bytes& wire) {
    Bytes opened;
    EXPECT_EQ(Open(sealed, cipher, wire, opened), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(opened, plaintext);

    const bool flagged = (sealed.flags & RYIPC_FLAG_ENCRYPTED) != 0;
    EXPECT_EQ(Open(sealed, nullptr, wire, opened),
              static_cast<DWORD>(flagged ? ERROR_NO_USER_SESSION_KEY : ERROR_SUCCESS));
    EXPECT_EQ(opened, wire) << "a refused payload is left as it came";

    if (wire.value.empty()) return;
    // Every single-bit error changes the CRC-32, in clear and, since
    // decryption turns it into a flipped plaintext bit and a scrambled
    // block after it, under the cipher too.
    Bytes damaged = wire;
    damaged.value[damaged.value.size() / 2] ^= 0x10;
    EXPECT_EQ(Open(sealed, cipher, damaged, opened), static_cast<DWORD>(ERROR_CRC));
  }

  CipherContext context_{};
};

// A request: sealed from the caller's bytes into a separate buffer, which
// is sent instead; the caller's bytes stay as they were.
TEST_P(PayloadTest, RequestSealedIntoASeparateBufferOpensAtEveryLength) {
  for (const bool keyed : {false, true}) {
    const CipherContext* cipher = keyed ? &context_ : nullptr;
    for (std::uint32_t size = 0; size <= kLongestLength; ++size) {
      SCOPED_TRACE(std::string(keyed ? "keyed" : "unkeyed") + ", " + std::to_string(size) +
                   " bytes");
      const Bytes plaintext = Plaintext(size);
      const ExactBlock caller(plaintext);
      const ExactBlock scratch(Bytes(std::vector<std::uint8_t>(size, 0xEE)));
      MessageHeader header = MakeRequestHeader(0x18000005u, size, 65536, 0);
      SealPayload(header, cipher, caller.Data(), size, scratch.Data());
      EXPECT_EQ(caller.Contents(), plaintext);
      EXPECT_TRUE(IsValidRequestHeader(header));

      const bool flagged = keyed && size != 0;
      const Bytes wire = flagged ? scratch.Contents() : plaintext;
      ExpectSealed(header, keyed, plaintext, wire);
      ExpectOpens(header, cipher, plaintext, wire);
    }
  }
}

// A reply: the request's header rewritten, the payload sealed in place.
TEST_P(PayloadTest, ReplySealedInPlaceOpensAtEveryLength) {
  for (const bool keyed : {false, true}) {
    const CipherContext* cipher = keyed ? &context_ : nullptr;
    for (std::uint32_t size = 0; size <= kLongestLength; ++size) {
      SCOPED_TRACE(std::string(keyed ? "keyed" : "unkeyed") + ", " + std::to_string(size) +
                   " bytes");
      const Bytes plaintext = Plaintext(size);
      MessageHeader header = MakeRequestHeader(0x08000009u, 7, size, RYIPC_FLAG_ENCRYPTED);
      header.status = ERROR_SUCCESS;
      header.replySize = size;
      const ExactBlock buffer(plaintext);
      SealPayload(header, cipher, buffer.Data(), size, buffer.Data());
      EXPECT_EQ(header.version, RYIPC_PROTOCOL_VERSION);
      EXPECT_EQ(header.code, 0x08000009u);

      const Bytes wire = buffer.Contents();
      ExpectSealed(header, keyed, plaintext, wire);
      ExpectOpens(header, cipher, plaintext, wire);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllImplementations, PayloadTest, pairtest::AllImplementationPairs(),
                         pairtest::ImplementationPairName);

}  // namespace
}  // namespace ryipc
