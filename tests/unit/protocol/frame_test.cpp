// frame_test.cpp — the header's wire form, its checksum and the checks a
// receiver makes.
#include "protocol/frame.h"

#include "crc32/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/platform.h"  // ERROR_CRC
#include "support/bytes.h"

namespace ryipc {
namespace {

using testsupport::Bytes;
using testsupport::FromHex;

// Pins the header as exact bytes, then tests sealing and the checks made on receipt. Sealing sums
// the header, with its crc field taken as 0, and then the payload, and stores the result in crc;
// the other fields must therefore be final by then. FrameCheck goes the other way: it takes the
// stored value out of the header when built and later compares it with the sum for a given
// payload.
const std::uint8_t kAbc[] = {'a', 'b', 'c'};

// Copies the header straight from memory, so a comparison also catches a change in field order,
// width or padding.
Bytes Wire(const MessageHeader& header, const void* payload = nullptr, std::size_t size = 0) {
  Bytes bytes(&header, sizeof header);
  const Bytes tail(payload, size);
  bytes.value.insert(bytes.value.end(), tail.value.begin(), tail.value.end());
  return bytes;
}

TEST(FrameTest, SealedRequestOfCode1WithThreeBytesIsTheseBytes) {
  MessageHeader header = MakeRequestHeader(1, 3, 256, PayloadFlags(false, 3));
  SealFrame(header, kAbc, 3);
  EXPECT_EQ(header.crc, 0x0AEBD75Fu);
  // Numbers go out low byte first: the crc 0x0AEBD75F appears as 5fd7eb0a and the capacity 256 as
  // 00010000.
  EXPECT_EQ(Wire(header, kAbc, 3), FromHex("0100 0000 01000000 03000000 00010000 5fd7eb0a 616263"));
}

TEST(FrameTest, ReplyWithAStatusIsTheRequestHeaderRewritten) {
  MessageHeader header = MakeRequestHeader(1, 3, 256, 0);
  SealFrame(header, kAbc, 3);
  // What a server does with the header it read: status and size in place,
  // flags and crc recomputed.
  header.status = ERROR_CRC;
  header.replySize = 0;
  // Even with a key, an empty payload gives 0 here, so an error reply is not marked as encrypted.
  header.flags = PayloadFlags(true, 0);
  SealFrame(header, nullptr, 0);
  EXPECT_EQ(header.crc, 0xBC5A3529u);
  // The status 23 (0x17) now stands where the request size 3 was, and the reply size 0 where the
  // capacity 256 was.
  EXPECT_EQ(Wire(header), FromHex("0100 0000 01000000 17000000 00000000 29355abc"));
}

TEST(FrameTest, EmptyPayloadIsCoveredByTheHeaderAlone) {
  MessageHeader header = MakeRequestHeader(0x38000007u, 0, 65536, 0);
  SealFrame(header, nullptr, 0);
  MessageHeader zeroed = header;
  zeroed.crc = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&zeroed);
  EXPECT_EQ(header.crc, ~Crc32Update(0xFFFFFFFFu, bytes, bytes + sizeof zeroed));

  // Built after the comparison above because it clears header.crc, which that line still reads.
  FrameCheck check(header);
  EXPECT_TRUE(check.Matches(nullptr, 0));
}

TEST(FrameTest, OnlyAKeyAndANonEmptyPayloadSetTheEncryptedFlag) {
  EXPECT_EQ(PayloadFlags(false, 0), 0);
  EXPECT_EQ(PayloadFlags(false, 1), 0);
  EXPECT_EQ(PayloadFlags(true, 0), 0);
  EXPECT_EQ(PayloadFlags(true, 1), RYIPC_FLAG_ENCRYPTED);
  EXPECT_EQ(PayloadFlags(true, 65536), RYIPC_FLAG_ENCRYPTED);
}

TEST(FrameTest, ReceiversLookAtFlagBitZeroAlone) {
  struct Case {
    std::uint16_t flags;
    bool encrypted;
  };
  // 0xFFFE sets every bit but the lowest and still counts as unencrypted, while 0x8001 counts as
  // encrypted despite its extra high bit.
  for (const Case c : {Case{0x0000, false}, Case{0x0001, true}, Case{0xFFFE, false},
                       Case{0x8001, true}, Case{0xFFFF, true}}) {
    MessageHeader header{};
    header.flags = c.flags;
    EXPECT_EQ(IsEncrypted(header), c.encrypted) << std::hex << c.flags;
  }
}

// A size of 65536 is accepted and 65537 refused, for request and reply alike. 0xFFFFFFFF would be
// -1 in a signed comparison and slip under the limit, so sizes must be compared as unsigned.
TEST(FrameTest, RequestHeaderChecksVersionAndBothLimitsInclusively) {
  struct Case {
    const char* name;
    std::uint16_t version;
    std::uint32_t requestSize;
    std::uint32_t replyCapacity;
    bool valid;
  };
  // clang-format off
  const Case kCases[] = {
      {"Ordinary",          1, 3,     256,   true},
      {"BothAtTheLimit",    1, 65536, 65536, true},
      {"BothEmpty",         1, 0,     0,     true},
      {"Version0",          0, 3,     256,   false},
      {"Version2",          2, 3,     256,   false},
      {"RequestTooLarge",   1, 65537, 0,     false},
      {"CapacityTooLarge",  1, 0,     65537, false},
      {"SizeWrapsNegative", 1, 0xFFFFFFFF, 0, false},
  };
  // clang-format on
  for (const Case& c : kCases) {
    MessageHeader header = MakeRequestHeader(1, c.requestSize, c.replyCapacity, 0);
    header.version = c.version;
    EXPECT_EQ(IsValidRequestHeader(header), c.valid) << c.name;
  }
}

TEST(FrameTest, CheckRefusesAnyChangedByteOfHeaderOrPayload) {
  MessageHeader sealed = MakeRequestHeader(0x10000001u, 3, 100, 0);
  SealFrame(sealed, kAbc, 3);
  {
    MessageHeader received = sealed;
    FrameCheck check(received);
    EXPECT_EQ(received.crc, 0u) << "the check takes the crc out of the header";
    EXPECT_TRUE(check.Matches(kAbc, 3));
    const std::uint8_t changed[] = {'a', 'b', 'd'};
    EXPECT_FALSE(check.Matches(changed, 3));
    EXPECT_FALSE(check.Matches(kAbc, 2)) << "truncated payload";
  }
  // Covers the fields ahead of crc, which itself fills bytes 16 to 19. A fresh copy is needed on
  // each pass, since building the check clears the crc.
  for (std::size_t offset = 0; offset < 16; ++offset) {
    MessageHeader received = sealed;
    reinterpret_cast<std::uint8_t*>(&received)[offset] ^= 0x01;
    FrameCheck check(received);
    EXPECT_FALSE(check.Matches(kAbc, 3)) << "header byte " << offset;
  }
}

TEST(FrameTest, SealInTwoStepsGivesTheCrcOfSealFrame) {
  // The flag is just a header value here: the sum is taken over the bytes as given, and nothing is
  // encrypted.
  MessageHeader sealed = MakeRequestHeader(1, 3, 256, PayloadFlags(true, 3));
  SealFrame(sealed, kAbc, 3);
  MessageHeader stepped = MakeRequestHeader(1, 3, 256, PayloadFlags(true, 3));
  stepped.crc = 0x12345678;  // whatever was there is not covered
  // The first step clears crc and returns the sum of the header, still uninverted. The caller
  // carries it over the payload, and the second step turns it into the stored crc.
  const std::uint32_t running = SealFrameStart(stepped);
  EXPECT_EQ(stepped.crc, 0u);
  SealFrameFinish(stepped, Crc32Update(running, kAbc, kAbc + 3));
  EXPECT_EQ(Wire(stepped), Wire(sealed));
}

TEST(FrameTest, MatchesRunningSaysWhatMatchesSays) {
  MessageHeader header = MakeRequestHeader(7, 3, 16, 0);
  SealFrame(header, kAbc, 3);
  // Being const, one check can judge several payloads: Running() keeps giving the sum after the
  // header, from which each payload below starts afresh.
  const FrameCheck check(header);
  EXPECT_TRUE(check.Matches(kAbc, 3));
  EXPECT_TRUE(check.MatchesRunning(Crc32Update(check.Running(), kAbc, kAbc + 3)));
  const std::uint8_t changed[] = {'a', 'b', 'd'};
  EXPECT_FALSE(check.Matches(changed, 3));
  EXPECT_FALSE(check.MatchesRunning(Crc32Update(check.Running(), changed, changed + 3)));
  EXPECT_FALSE(check.MatchesRunning(check.Running()));  // the payload left out
}

}  // namespace
}  // namespace ryipc
