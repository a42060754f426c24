// frame_model_test.cpp — the tests' model of a server's answers, on the
// protocol's worked example and on one stream of each way a server's
// reading ends, so the predictions it makes for live servers can be
// trusted.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/frame_model.h"
#include "support/raw_pipe.h"

namespace {

using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::StreamEnd;

// Seals the encrypted stream in Cases() and serves as the server's key in keyed cases.
const std::uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The handler handed to the model. It ignores the code and refuses a request larger than the reply
// room: "abc" with room for 2 gives ERROR_INSUFFICIENT_BUFFER and no payload.
testsupport::HandlerAnswer Echo(DWORD, const Bytes& request, DWORD capacity) {
  if (request.value.size() > capacity) return {ERROR_INSUFFICIENT_BUFFER, {}};
  return {ERROR_SUCCESS, request};
}

// The worked example: code 1, "abc", room for 256 bytes.
const char kExampleRequest[] = "0100 0000 01000000 03000000 00010000 5fd7eb0a 616263";

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.value.insert(all.value.end(), b.value.begin(), b.value.end());
  return all;
}

TEST(FrameModelTest, SealedRequestIsTheWorkedExample) {
  EXPECT_EQ(testsupport::SealedRequest(1, Bytes("abc", 3), 256, nullptr), FromHex(kExampleRequest));
}

TEST(FrameModelTest, DamagedExampleGetsTheWorkedCrcRefusal) {
  Bytes damaged = FromHex(kExampleRequest);
  damaged.value.back() ^= 0x01;  // "abb": the crc no longer matches
  const auto answer = testsupport::PredictAnswer(damaged, nullptr, Echo);
  ASSERT_EQ(answer.replies.size(), 1u);
  // A header with no payload: the request's code 1, then status 0x17, which is 23 or ERROR_CRC,
  // then size 0 and the reply's own crc.
  EXPECT_EQ(answer.replies[0],
            FromHex("01 00 00 00 01 00 00 00 17 00 00 00 00 00 00 00 29 35 5a bc"));
  // A crc mismatch costs only this request: the frame was read whole, so the stream stays in step
  // for the next one.
  EXPECT_EQ(answer.end, StreamEnd::kWaitsForFrame);
}

struct ModelCase {
  const char* name;
  Bytes stream;
  // Whether the server has the key, not whether the stream is encrypted: "EncryptedWithoutKey"
  // sends a sealed request to a server without one.
  bool keyed;
  // Empty where the stream ends without any reply.
  std::vector<DWORD> statuses;  // of the replies, in order
  StreamEnd end;
};
void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

Bytes Example() { return FromHex(kExampleRequest); }
// Works on its own copy. The crc is not recomputed, so the changed frame no longer matches it.
Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.value.at(at) = value;
  return bytes;
}
// `size` must not exceed the stream's length, since resize would then pad with zeros. The example
// is 23 bytes, 20 of header and 3 of payload.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.value.resize(size);
  return bytes;
}

// A cut at 20 leaves a whole header, so the server waits for the payload; cuts at 10 and 22 fall
// inside a part and make it give up. Setting bytes 8 and 10 to 1 turns the little-endian size 3
// into 0x00010001, or 65537. That case and "Version2" carry a stale crc yet expect no crc refusal,
// so version and size must be judged first.
std::vector<ModelCase> Cases() {
  // The reply room of 6 is exactly the length of "secret", so the echo just fits.
  const Bytes keyed = testsupport::SealedRequest(7, Bytes("secret", 6), 6, kKey);
  return {
      {"TwoInARow", Concat(Example(), Example()), false, {0, 0}, StreamEnd::kWaitsForFrame},
      {"Version2", WithByte(Example(), 0, 2), false, {}, StreamEnd::kGivesUp},
      {"CutHeader", Cut(Example(), 10), false, {}, StreamEnd::kGivesUp},
      {"HeaderAlone", Cut(Example(), 20), false, {}, StreamEnd::kWaitsForPayload},
      {"CutPayload", Cut(Example(), 22), false, {}, StreamEnd::kGivesUp},
      {"RequestSize65537",
       WithByte(WithByte(Example(), 8, 0x01), 10, 0x01),
       false,
       {},
       StreamEnd::kGivesUp},
      {"CapacityTooSmallForTheEcho",
       testsupport::SealedRequest(2, Bytes("abc", 3), 2, nullptr),
       false,
       {ERROR_INSUFFICIENT_BUFFER},
       StreamEnd::kWaitsForFrame},
      {"EncryptedWithoutKey", keyed, false, {ERROR_NO_USER_SESSION_KEY}, StreamEnd::kWaitsForFrame},
      {"EncryptedWithTheKey", keyed, true, {0}, StreamEnd::kWaitsForFrame},
      {"RunOnBytesAreACutHeader",
       Concat(Example(), Bytes("xyz", 3)),
       false,
       {0},
       StreamEnd::kGivesUp},
  };
}

class FrameModelCaseTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(FrameModelCaseTest, RepliesAndEndFollowTheRules) {
  const ModelCase& c = GetParam();
  const auto answer = testsupport::PredictAnswer(c.stream, c.keyed ? kKey : nullptr, Echo);
  // Fatal, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(answer.replies.size(), c.statuses.size());
  for (std::size_t i = 0; i < c.statuses.size(); ++i) {
    testsupport::RawHeader reply;
    ASSERT_GE(answer.replies[i].value.size(), sizeof reply);
    // Copied out because a byte buffer promises no alignment for the header type.
    std::memcpy(&reply, answer.replies[i].value.data(), sizeof reply);
    EXPECT_EQ(reply.sizeOrStatus, c.statuses[i]) << "reply " << i;
    // A refusal carries no payload; an echo is flagged only by a keyed end.
    const std::size_t payload = answer.replies[i].value.size() - sizeof reply;
    // In a reply this field holds the payload's size, so it must equal the bytes that follow the
    // header.
    EXPECT_EQ(reply.capacityOrSize, payload);
    if (c.statuses[i] != 0) {
      EXPECT_EQ(payload, 0u);
    }
    EXPECT_EQ(reply.flags, c.keyed && payload != 0 ? 1 : 0);
  }
  EXPECT_EQ(answer.end, c.end) << answer.why;
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameModelCaseTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
