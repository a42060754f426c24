// call_test.cpp — RyIpcCall against a server played by hand, so the bytes on
// the wire are what is checked: the request frame, every refusal of a
// reply, the encrypted forms and the transfers' cancellation.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ryipc.h"
#include "support/bytes.h"
#include "support/events.h"
#include "support/pipe_names.h"
#include "support/raw_pipe.h"
#include "support/reference_cipher.h"
#include "support/timeouts.h"

namespace {

using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::kServerEnd;
using testsupport::RawHeader;
using testsupport::RawPipe;

const BYTE kKey[RYIPC_KEY_SIZE] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const BYTE kOtherKey[RYIPC_KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

Bytes Text(const std::string& text) { return Bytes(text.data(), text.size()); }

// Reference payload encryption for what the peer expects or sends.
Bytes Encrypted(const BYTE* key, const Bytes& plaintext) {
  return testsupport::EncryptedPayload(key, plaintext);
}

// A client connected to a raw server instance; the test's peer script runs
// on a thread of its own while the test thread calls.
class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring name = testsupport::UniquePipeName();
    server_ = std::make_unique<RawPipe>(kServerEnd, name);
    ASSERT_TRUE(server_->IsValid());
    client_ = RyIpcConnectEx(nullptr, name.c_str(), 1);
    ASSERT_NE(client_, 0u) << ::GetLastError();
    ASSERT_TRUE(server_->Accept());
  }
  void TearDown() override {
    if (peer_.joinable()) peer_.join();
    RyIpcCloseClient(client_);
  }

  void Peer(std::function<void(RawPipe&)> script) {
    peer_ = std::thread([this, script] { script(*server_); });
  }
  void JoinPeer() { peer_.join(); }

  // Call makes one call and keeps its result; `reply_` starts as 0xEE bytes.
  bool Call(DWORD code, const Bytes& request, DWORD capacity, HANDLE cancel = nullptr) {
    reply_.assign(capacity, 0xEE);
    replySize_ = 0xFFFFFFFF;
    const BOOL ok =
        RyIpcCall(client_, code, request.value.empty() ? nullptr : request.value.data(),
                  static_cast<DWORD>(request.value.size()), capacity != 0 ? reply_.data() : nullptr,
                  capacity, &replySize_, cancel);
    error_ = ok ? 0 : ::GetLastError();
    if (!ok) {
      EXPECT_EQ(replySize_, 0u) << "replySize is 0 after every failure";
    }
    return ok != FALSE;
  }
  Bytes Reply() const { return Bytes(reply_.data(), ok() ? replySize_ : 0); }
  bool ReplyUntouched() const {
    for (BYTE b : reply_)
      if (b != 0xEE) return false;
    return true;
  }
  bool ok() const { return error_ == 0; }

  std::unique_ptr<RawPipe> server_;
  ClientHandle client_ = 0;
  std::thread peer_;
  std::vector<BYTE> reply_;
  DWORD replySize_ = 0;
  DWORD error_ = 0;
};

// A reply header answering `request` with `status` and `size`.
RawHeader ReplyTo(const RawHeader& request, DWORD status, DWORD size, WORD flags = 0) {
  RawHeader reply = request;
  reply.flags = flags;
  reply.sizeOrStatus = status;
  reply.capacityOrSize = size;
  return reply;
}

TEST_F(CallTest, RequestGoesOutAsTheseBytesAndACrcErrorStatusFailsTheCall) {
  Bytes wire;
  Peer([&](RawPipe& server) {
    wire.value.resize(23);
    ASSERT_TRUE(server.Read(wire.value.data(), 23));
    RawHeader request;
    std::memcpy(&request, wire.value.data(), sizeof request);
    const RawHeader reply = ReplyTo(request, ERROR_CRC, 0);
    EXPECT_EQ(testsupport::FrameCrc(reply, nullptr, 0), 0xBC5A3529u);
    server.WriteFrame(reply, {});
  });
  EXPECT_FALSE(Call(1, Text("abc"), 256));
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_CRC));
  JoinPeer();
  EXPECT_EQ(wire, FromHex("0100 0000 01000000 03000000 00010000 5fd7eb0a 616263"));
}

// One way the peer answers a request (code 7, "ping", capacity 8), and the
// call's outcome.
struct ReplyCase {
  const char* name;
  WORD version;
  WORD flags;
  DWORD status;
  DWORD replySize;        // announced
  std::string payload;    // actually sent
  std::uint32_t crcFlip;  // XORed into the correct crc
  DWORD error;            // 0: the call succeeds with `payload`
  bool replyUntouched;
  // The whole reply was read, so the connection serves the next call;
  // otherwise that call fails with ERROR_BAD_PIPE and sends nothing.
  bool inStep;
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

// WholeReply is the bytes of a success reply to the next call of the
// tests below (code 8, capacity 8) carrying `text`, so that a call which
// took them for its reply would succeed with that text.
std::string WholeReply(const std::string& text) {
  RawHeader header{};
  header.version = RYIPC_PROTOCOL_VERSION;
  header.code = 8;
  header.capacityOrSize = static_cast<DWORD>(text.size());
  header.crc = testsupport::FrameCrc(header, text.data(), text.size());
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + text;
}

// clang-format off
const ReplyCase kReplyCases[] = {
    // name                   ver flags   status replySize payload     crcFlip error                      untouched inStep
    {"Ordinary",               1, 0,      0,     4,        "pong",     0,      0,                         false,    true},
    {"Empty",                  1, 0,      0,     0,        "",         0,      0,                         true,     true},
    {"ExactlyTheCapacity",     1, 0,      0,     8,        "12345678", 0,      0,                         false,    true},
    // Refused before the payload it announces was read.
    {"OneMoreThanCapacity",    1, 0,      0,     9,        "123456789", 0,     ERROR_INVALID_DATA,        true,     false},
    {"Version2",               2, 0,      0,     4,        "pong",     0,      ERROR_INVALID_DATA,        true,     false},
    // A status carries no payload: the exchange is complete when none is
    // announced. One that is announced is never read (reading one that
    // is not sent would hang), so the connection is out of step, whatever
    // follows: nothing, the bytes announced, or a whole reply that the next
    // call would otherwise return as its own.
    {"Status",                 1, 0,      5,     0,        "",         0,      ERROR_ACCESS_DENIED,       true,     true},
    {"HandlersOwnStatus",      1, 0,      0x20000042, 0,   "",         0,      0x20000042,                true,     true},
    {"StatusWithSize",         1, 0,      5,     4,        "",         0,      ERROR_ACCESS_DENIED,       true,     false},
    {"StatusWithItsPayload",   1, 0,      5,     4,        "pong",     0,      ERROR_ACCESS_DENIED,       true,     false},
    {"StatusWithAWholeReply",  1, 0,      5,     24,       WholeReply("evil"), 0, ERROR_ACCESS_DENIED,    true,     false},
    // Refused after the whole payload was read.
    {"BadCrc",                 1, 0,      0,     4,        "pong",     1,      ERROR_CRC,                 false,    true},
    {"BadCrcOnEmptyReply",     1, 0,      0,     0,        "",         0x80,   ERROR_CRC,                 true,     true},
    {"OtherFlagBitsIgnored",   1, 0xFFFE, 0,     4,        "pong",     0,      0,                         false,    true},
    {"EncryptedWithoutKey",    1, 0x0001, 0,     4,        "pong",     0,      ERROR_NO_USER_SESSION_KEY, false,    true},
};
// clang-format on

class ReplyRefusalTest : public CallTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyRefusalTest, CallEndsAsTheReplyDictates) {
  const ReplyCase& c = GetParam();
  Peer([&](RawPipe& server) {
    RawHeader request;
    Bytes payload;
    ASSERT_TRUE(server.ReadFrame(request, payload));
    RawHeader reply = ReplyTo(request, c.status, c.replySize, c.flags);
    reply.version = c.version;
    const Bytes sent = Text(c.payload);
    const std::uint32_t crc =
        testsupport::FrameCrc(reply, sent.value.data(), sent.value.size()) ^ c.crcFlip;
    server.WriteFrame(reply, sent, &crc);
    if (!c.inStep) return;
    RawHeader next;
    ASSERT_TRUE(server.ReadFrame(next, payload));
    EXPECT_EQ(payload, Text("next"));
    server.WriteFrame(ReplyTo(next, 0, 5), Text("fresh"));
  });
  const bool succeeded = Call(7, Text("ping"), 8);
  EXPECT_EQ(error_, c.error);
  EXPECT_EQ(succeeded, c.error == 0);
  if (succeeded) {
    EXPECT_EQ(Reply(), Text(c.payload));
  }
  EXPECT_EQ(ReplyUntouched(), c.replyUntouched);

  SCOPED_TRACE("the next call on the connection");
  if (c.inStep) {
    ASSERT_TRUE(Call(8, Text("next"), 8)) << error_;
    EXPECT_EQ(Reply(), Text("fresh"));
    return;
  }
  JoinPeer();
  // Signalled, so a call that went on to the pipe could not hang the test.
  testsupport::ScopedEvent cancel;
  ::SetEvent(cancel.Get());
  EXPECT_FALSE(Call(8, Text("next"), 8, cancel.Get()));
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_BAD_PIPE));
  EXPECT_EQ(server_->Available(), 0) << "the refused call sent bytes";
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyRefusalTest, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallTest, RequestWithAKeyIsFlaggedAndEncryptedWithItsCrcOverThePlaintext) {
  ASSERT_TRUE(RyIpcSetClientPrivacy(client_, kKey));
  const Bytes plaintext = Text("an encrypted request of some length, 45 bytes");
  std::vector<std::pair<RawHeader, Bytes>> seen;
  Peer([&](RawPipe& server) {
    for (int i = 0; i < 3; ++i) {
      RawHeader request;
      Bytes payload;
      ASSERT_TRUE(server.ReadFrame(request, payload));
      seen.emplace_back(request, payload);
      server.WriteFrame(ReplyTo(request, 0, 0), {});
    }
  });
  EXPECT_TRUE(Call(1, plaintext, 0));
  EXPECT_TRUE(Call(1, plaintext, 0));
  EXPECT_TRUE(Call(1, Bytes(), 0));
  JoinPeer();
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    const auto& [header, payload] = seen[i];
    EXPECT_EQ(header.flags, RYIPC_FLAG_ENCRYPTED);
    EXPECT_EQ(header.sizeOrStatus, plaintext.value.size());
    EXPECT_EQ(payload, Encrypted(kKey, plaintext)) << "call " << i;
    EXPECT_EQ(header.crc,
              testsupport::FrameCrc(header, plaintext.value.data(), plaintext.value.size()));
  }
  EXPECT_EQ(seen[2].first.flags, 0) << "an empty payload is never flagged";
}

TEST_F(CallTest, PrivacyCanBeReplacedAndSwitchedOff) {
  const Bytes plaintext = Text("the same bytes");
  std::vector<Bytes> payloads;
  std::vector<WORD> flags;
  Peer([&](RawPipe& server) {
    for (int i = 0; i < 3; ++i) {
      RawHeader request;
      Bytes payload;
      ASSERT_TRUE(server.ReadFrame(request, payload));
      payloads.push_back(payload);
      flags.push_back(request.flags);
      server.WriteFrame(ReplyTo(request, 0, 0), {});
    }
  });
  ASSERT_TRUE(RyIpcSetClientPrivacy(client_, kKey));
  EXPECT_TRUE(Call(1, plaintext, 0));
  ASSERT_TRUE(RyIpcSetClientPrivacy(client_, kOtherKey));
  EXPECT_TRUE(Call(1, plaintext, 0));
  ASSERT_TRUE(RyIpcSetClientPrivacy(client_, nullptr));
  EXPECT_TRUE(Call(1, plaintext, 0));
  JoinPeer();
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0], Encrypted(kKey, plaintext));
  EXPECT_EQ(payloads[1], Encrypted(kOtherKey, plaintext));
  EXPECT_EQ(payloads[2], plaintext);
  EXPECT_EQ(flags, (std::vector<WORD>{1, 1, 0}));
}

// The peer encrypts its reply under kKey, with the CRC over the plaintext;
// the client holds `clientKey`.
struct EncryptedReplyCase {
  const char* name;
  const BYTE* clientKey;
  std::string request;
  std::string answer;
  DWORD error;  // 0: the call succeeds with `answer`
};
void PrintTo(const EncryptedReplyCase& c, std::ostream* out) { *out << c.name; }

const EncryptedReplyCase kEncryptedReplyCases[] = {
    // Decrypted in the caller's buffer.
    {"SameKey", kKey, "q", "a reply that the peer encrypted", 0},
    // Decrypted to other bytes, which fail the CRC.
    {"WrongKey", kOtherKey, "", "encrypted under another key", ERROR_CRC},
};

class EncryptedReplyTest : public CallTest,
                           public ::testing::WithParamInterface<EncryptedReplyCase> {};

TEST_P(EncryptedReplyTest, ReplyOpensOnlyUnderThePeersKey) {
  const EncryptedReplyCase& c = GetParam();
  ASSERT_TRUE(RyIpcSetClientPrivacy(client_, c.clientKey));
  const Bytes answer = Text(c.answer);
  Peer([&](RawPipe& server) {
    RawHeader request;
    Bytes payload;
    ASSERT_TRUE(server.ReadFrame(request, payload));
    RawHeader reply = ReplyTo(request, 0, static_cast<DWORD>(answer.value.size()), 1);
    const std::uint32_t crc =
        testsupport::FrameCrc(reply, answer.value.data(), answer.value.size());
    server.WriteFrame(reply, Encrypted(kKey, answer), &crc);
  });
  const bool succeeded = Call(1, Text(c.request), 64);
  EXPECT_EQ(error_, c.error);
  if (c.error == 0) {
    ASSERT_TRUE(succeeded) << error_;
    EXPECT_EQ(Reply(), answer);
  } else {
    EXPECT_FALSE(succeeded);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, EncryptedReplyTest, ::testing::ValuesIn(kEncryptedReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallTest, LargestRequestAndReplyTravelWhole) {
  Bytes big;
  for (DWORD i = 0; i < RYIPC_MAX_PAYLOAD; ++i) big.value.push_back(static_cast<BYTE>(i * 31));
  Bytes received;
  Peer([&](RawPipe& server) {
    RawHeader request;
    ASSERT_TRUE(server.ReadFrame(request, received));
    EXPECT_EQ(request.capacityOrSize, RYIPC_MAX_PAYLOAD);
    server.WriteFrame(ReplyTo(request, 0, RYIPC_MAX_PAYLOAD), received);
  });
  ASSERT_TRUE(Call(1, big, RYIPC_MAX_PAYLOAD)) << error_;
  JoinPeer();
  EXPECT_EQ(received, big);
  EXPECT_EQ(Reply(), big);
}

TEST_F(CallTest, CallCancelledWhileWaitingForTheReplyLeavesTheLateReplyUnread) {
  testsupport::ScopedEvent cancel;
  testsupport::ScopedEvent cancelled;
  Peer([&](RawPipe& server) {
    RawHeader first;
    Bytes payload;
    ASSERT_TRUE(server.ReadFrame(first, payload));
    ::SetEvent(cancel.Get());
    ASSERT_EQ(::WaitForSingleObject(cancelled.Get(), testsupport::kActionTimeoutMs), WAIT_OBJECT_0);
    server.WriteFrame(ReplyTo(first, 0, 4), Text("late"));
  });
  EXPECT_FALSE(Call(1, Text("first"), 16, cancel.Get()));
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  ::SetEvent(cancelled.Get());
  JoinPeer();
  ::ResetEvent(cancel.Get());
  // The late reply waits on the pipe; it must not pass for this call's.
  EXPECT_FALSE(Call(1, Text("second"), 16, cancel.Get()));
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_BAD_PIPE));
  EXPECT_TRUE(ReplyUntouched());
  EXPECT_EQ(server_->Available(), 0) << "the refused call sent bytes";
  // Still refused: only closing the handle ends the state. (Signalled, so
  // a call that went on to the pipe would end rather than wait.)
  ::SetEvent(cancel.Get());
  EXPECT_FALSE(Call(1, Bytes(), 0, cancel.Get()));
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_BAD_PIPE));
}

// One way an exchange stops half-way through a transfer, as the peer plays
// it; `cancel` is the call's cancel event, for the peer to signal.
struct BrokenExchangeCase {
  const char* name;
  DWORD requestSize;
  std::function<void(RawPipe& server, HANDLE cancel)> peer;
  DWORD error;
};
void PrintTo(const BrokenExchangeCase& c, std::ostream* out) { *out << c.name; }

RawHeader ReadRequestHeader(RawPipe& server) {
  RawHeader request{};
  EXPECT_TRUE(server.Read(&request, sizeof request));
  return request;
}
void ReadRequestPayload(RawPipe& server, const RawHeader& request) {
  Bytes payload;
  payload.value.resize(request.sizeOrStatus);
  EXPECT_TRUE(payload.value.empty() || server.Read(payload.value.data(), request.sizeOrStatus));
}

const BrokenExchangeCase kBrokenExchangeCases[] = {
    {"CancelledWritingThePayload", RYIPC_MAX_PAYLOAD,
     [](RawPipe& server, HANDLE cancel) {
       // The header is read, the payload (more than the pipe holds) not.
       ReadRequestHeader(server);
       ::SetEvent(cancel);
     },
     ERROR_OPERATION_ABORTED},
    {"CancelledWaitingForTheReplyHeader", 4,
     [](RawPipe& server, HANDLE cancel) {
       ReadRequestPayload(server, ReadRequestHeader(server));
       ::SetEvent(cancel);
     },
     ERROR_OPERATION_ABORTED},
    {"CancelledWaitingForTheReplyPayload", 4,
     [](RawPipe& server, HANDLE cancel) {
       const RawHeader request = ReadRequestHeader(server);
       ReadRequestPayload(server, request);
       server.WriteFrame(ReplyTo(request, 0, 6), {});
       ::SetEvent(cancel);
     },
     ERROR_OPERATION_ABORTED},
    {"ReplyHeaderCutShort", 4,
     [](RawPipe& server, HANDLE) {
       const RawHeader request = ReadRequestHeader(server);
       ReadRequestPayload(server, request);
       const RawHeader reply = ReplyTo(request, 0, 0);
       server.Write(&reply, 12);
     },
     ERROR_INVALID_DATA},
    {"ReplyPayloadCutShort", 4,
     [](RawPipe& server, HANDLE) {
       const RawHeader request = ReadRequestHeader(server);
       ReadRequestPayload(server, request);
       server.WriteFrame(ReplyTo(request, 0, 6), Text("cut"));
     },
     ERROR_INVALID_DATA},
};

class BrokenExchangeTest : public CallTest,
                           public ::testing::WithParamInterface<BrokenExchangeCase> {};

TEST_P(BrokenExchangeTest, NextCallFailsWithBadPipeUntilTheHandleIsClosed) {
  const BrokenExchangeCase& c = GetParam();
  testsupport::ScopedEvent cancel;
  Peer([&](RawPipe& server) { c.peer(server, cancel.Get()); });
  Bytes request;
  request.value.assign(c.requestSize, 0x5A);
  EXPECT_FALSE(Call(1, request, 16, cancel.Get()));
  EXPECT_EQ(error_, c.error);
  JoinPeer();
  const long long leftFromTheRequest = server_->Available();

  // Signalled, so a call that went on to the pipe would fail with 995 (or
  // read what the peer left) rather than hang the test.
  ::SetEvent(cancel.Get());
  EXPECT_FALSE(Call(2, Text("next"), 16, cancel.Get()));
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_BAD_PIPE));
  EXPECT_EQ(server_->Available(), leftFromTheRequest) << "the refused call sent bytes";
}

INSTANTIATE_TEST_SUITE_P(Transfers, BrokenExchangeTest, ::testing::ValuesIn(kBrokenExchangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallTest, RequestRefusedBeforeAnyByteMovedLeavesTheConnectionAsItWas) {
  // The peer has gone: the header write fails at once and sends nothing,
  // so the next call meets the same broken pipe, not an exchange half done.
  server_->Close();
  EXPECT_FALSE(Call(1, Text("x"), 4));
  const DWORD first = error_;
  EXPECT_NE(first, static_cast<DWORD>(ERROR_BAD_PIPE));
  EXPECT_FALSE(Call(1, Text("x"), 4));
  EXPECT_EQ(error_, first);
}

TEST_F(CallTest, SignalledCancelDoesNotStopTransfersThatCompleteAtOnce) {
  // The reply is on the pipe before the call starts, so no transfer waits.
  RawHeader canned{};
  canned.version = 1;
  canned.code = 3;
  ASSERT_TRUE(server_->WriteFrame(ReplyTo(canned, 0, 2), Text("ok")));
  testsupport::ScopedEvent cancel;
  ::SetEvent(cancel.Get());
  ASSERT_TRUE(Call(3, Text("x"), 2, cancel.Get())) << error_;
  EXPECT_EQ(Reply(), Text("ok"));
}

TEST_F(CallTest, PeerClosingMidReadPassesTheSystemsCodeOn) {
  Peer([&](RawPipe& server) {
    RawHeader request;
    Bytes payload;
    ASSERT_TRUE(server.ReadFrame(request, payload));
    // Announces 10 bytes, then goes away.
    server.WriteFrame(ReplyTo(request, 0, 10), {});
    server.Close();
  });
  EXPECT_FALSE(Call(1, Text("x"), 10));
  JoinPeer();
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

}  // namespace
