// dispatch_test.cpp — RyIpcInvoke on a real server against a client played
// by hand, so the frames on the wire are what is checked: what the handler
// is given, the two buffer layouts, every status reply, the requests that
// get no reply at all, zero-length messages before a request, the
// encrypted forms, the access check and the cancellation of a waiting call.
//
// The frames exchanged here are small enough for the pipe's buffers, so the
// client writes its request, the test thread serves it with RyIpcInvoke and
// then finds the whole reply (or nothing) waiting on the client end.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ryipc.h"
#include "support/bytes.h"
#include "support/events.h"
#include "support/pipe_names.h"
#include "support/platform.h"
#include "support/raw_pipe.h"
#include "support/reference_cipher.h"
#include "unique_handle.h"

namespace {

using testsupport::Bytes;
using testsupport::FrameCrc;
using testsupport::kClientEnd;
using testsupport::RawHeader;
using testsupport::RawPipe;

constexpr DWORD kSeparate = RYIPC_CODE_SEPARATE_BUFFERS;
constexpr DWORD kAccessRead = RYIPC_CODE_ACCESS_READ;
constexpr DWORD kAccessWrite = RYIPC_CODE_ACCESS_WRITE;

const BYTE kKey[RYIPC_KEY_SIZE] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

Bytes Text(const std::string& text) { return Bytes(text.data(), text.size()); }

// Pattern returns `size` bytes that are never 0, so zero-filled areas stand
// out, and that differ between seeds.
Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes bytes;
  for (std::size_t i = 0; i < size; ++i) {
    bytes.value.push_back(static_cast<std::uint8_t>((seed + i * 13) % 255 + 1));
  }
  return bytes;
}

Bytes Zeros(std::size_t size) { return Bytes(std::vector<std::uint8_t>(size, 0)); }

// Reference payload encryption for what the client sends or expects.
Bytes Encrypted(const BYTE* key, const Bytes& plaintext) {
  return testsupport::EncryptedPayload(key, plaintext);
}

RawHeader Request(DWORD code, DWORD requestSize, DWORD replyCapacity, WORD flags = 0) {
  RawHeader header{};
  header.version = RYIPC_PROTOCOL_VERSION;
  header.flags = flags;
  header.code = code;
  header.sizeOrStatus = requestSize;
  header.capacityOrSize = replyCapacity;
  return header;
}

// HandlerCall is what one call of the handler was given.
struct HandlerCall {
  void* context;
  DWORD code;
  const void* request;
  DWORD requestSize;
  void* reply;
  DWORD replyCapacity;
  DWORD replySizeOnEntry;
  Bytes requestBytes;  // as the handler found them
  Bytes replyArea;     // the replyCapacity bytes at reply, as the handler found them
};

// An Answer is what the handler does: it may write at `reply` and set
// *replySize, and returns the status.
using Answer = std::function<DWORD(const HandlerCall& call, BYTE* reply, DWORD* replySize)>;

Answer Replying(const Bytes& payload, DWORD status = ERROR_SUCCESS) {
  return [payload, status](const HandlerCall&, BYTE* reply, DWORD* replySize) {
    std::copy(payload.value.begin(), payload.value.end(), reply);
    *replySize = static_cast<DWORD>(payload.value.size());
    return status;
  };
}

Answer Echoing() {
  return [](const HandlerCall& call, BYTE* reply, DWORD* replySize) {
    std::memmove(reply, call.request, call.requestSize);
    *replySize = call.requestSize;
    return DWORD{ERROR_SUCCESS};
  };
}

// RecordingHandler records every call and answers as told. The handler
// finds it through `current`, not through the context it is given, so a
// wrong context shows as a failed comparison rather than a crash.
class RecordingHandler {
 public:
  static DWORD WINAPI Entry(void* context, DWORD code, const void* request, DWORD requestSize,
                            void* reply, DWORD replyCapacity, DWORD* replySize) {
    RecordingHandler& self = *current;
    HandlerCall call{context, code, request, requestSize, reply, replyCapacity, *replySize, {}, {}};
    if (request != nullptr) call.requestBytes = Bytes(request, requestSize);
    if (reply != nullptr) call.replyArea = Bytes(reply, replyCapacity);
    self.calls.push_back(call);
    return self.answer(self.calls.back(), static_cast<BYTE*>(reply), replySize);
  }

  static RecordingHandler* current;
  Answer answer = Replying(Bytes());
  std::vector<HandlerCall> calls;
};
RecordingHandler* RecordingHandler::current = nullptr;

// A server with one accepted connection, whose client is played by hand.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(nullptr); }
  void TearDown() override {
    client_.reset();
    if (connection_ != 0) {
      EXPECT_TRUE(RyIpcCloseClient(connection_));
    }
    if (server_ != nullptr) {
      EXPECT_TRUE(RyIpcCloseServer(server_));
    }
    RecordingHandler::current = nullptr;
  }

  void StartServer(PSECURITY_DESCRIPTOR creatorDescriptor) {
    RecordingHandler::current = &handler_;
    const std::wstring name = testsupport::UniquePipeName();
    server_ = RyIpcCreateServerEx(name.c_str(), creatorDescriptor, 0);
    ASSERT_NE(server_, nullptr) << ::GetLastError();
    client_ = std::make_unique<RawPipe>(kClientEnd, name);
    ASSERT_TRUE(client_->IsValid()) << ::GetLastError();
    // The client is there already, so this does not wait.
    connection_ = RyIpcWaitForConnect(server_, nullptr);
    ASSERT_NE(connection_, 0u) << ::GetLastError();
  }

  void Send(const RawHeader& header, const Bytes& payload, const std::uint32_t* crc = nullptr) {
    ASSERT_TRUE(client_->WriteFrame(header, payload, crc)) << ::GetLastError();
  }

  // Invoke serves one request; error_ keeps the failure's code.
  BOOL Invoke(HANDLE cancelEvent = nullptr) {
    const BOOL result = RyIpcInvoke(connection_, &handler_, &RecordingHandler::Entry, cancelEvent);
    error_ = result ? 0 : ::GetLastError();
    return result;
  }

  // ReadReply reads the reply, which must be exactly what waits on the pipe:
  // its header and the payload the header announces, nothing more.
  ::testing::AssertionResult ReadReply(RawHeader& header, Bytes& payload) {
    const long long waiting = client_->Available();
    if (waiting < static_cast<long long>(sizeof header)) {
      return ::testing::AssertionFailure() << waiting << " bytes wait for the client";
    }
    if (!client_->Read(&header, sizeof header)) {
      return ::testing::AssertionFailure() << "reading the header failed: " << ::GetLastError();
    }
    if (waiting - static_cast<long long>(sizeof header) != header.capacityOrSize) {
      return ::testing::AssertionFailure()
             << "the reply announces " << header.capacityOrSize << " payload bytes, but "
             << waiting - 20 << " follow the header";
    }
    payload.value.resize(header.capacityOrSize);
    if (!client_->Read(payload.value.data(), header.capacityOrSize)) {
      return ::testing::AssertionFailure() << "reading the payload failed: " << ::GetLastError();
    }
    return ::testing::AssertionSuccess();
  }

  // ExpectReply checks a reply frame to a request with `code`; its crc is
  // over the header and `plaintext`.
  static void ExpectReply(const RawHeader& reply, DWORD code, DWORD status, DWORD size, WORD flags,
                          const Bytes& plaintext) {
    EXPECT_EQ(reply.version, RYIPC_PROTOCOL_VERSION);
    EXPECT_EQ(reply.code, code) << "the reply echoes the request's code";
    EXPECT_EQ(reply.sizeOrStatus, status);
    EXPECT_EQ(reply.capacityOrSize, size);
    EXPECT_EQ(reply.flags, flags);
    EXPECT_EQ(reply.crc, FrameCrc(reply, plaintext.value.data(), plaintext.value.size()));
  }

  // ExpectServesOn shows that the connection is still in step: a further,
  // good request gets its own reply.
  void ExpectServesOn(HANDLE cancelEvent = nullptr) {
    SCOPED_TRACE("a further request on the same connection");
    const std::size_t callsBefore = handler_.calls.size();
    handler_.answer = Echoing();
    const Bytes again = Text("again");
    Send(Request(0x0BAD0000, 5, 16), again);
    ASSERT_EQ(Invoke(cancelEvent), TRUE) << error_;
    RawHeader reply;
    Bytes payload;
    ASSERT_TRUE(ReadReply(reply, payload));
    ExpectReply(reply, 0x0BAD0000, 0, 5, 0, again);
    EXPECT_EQ(payload, again);
    EXPECT_EQ(handler_.calls.size(), callsBefore + 1);
  }

  void ExpectNothingSent() {
    EXPECT_EQ(client_->Available(), 0) << "bytes were sent to the client";
  }

  // ExpectOutOfStep shows that the connection refuses to serve on after an
  // exchange that stopped half-way: the next call fails with ERROR_BAD_PIPE
  // without calling the handler or sending anything.
  void ExpectOutOfStep() {
    SCOPED_TRACE("a further call on the same connection");
    const std::size_t callsBefore = handler_.calls.size();
    // Signalled, so a call that went on to the pipe would end (995) rather
    // than wait for a request that never comes.
    testsupport::ScopedEvent cancel;
    ::SetEvent(cancel.Get());
    EXPECT_EQ(Invoke(cancel.Get()), FALSE);
    EXPECT_EQ(error_, static_cast<DWORD>(ERROR_BAD_PIPE));
    EXPECT_EQ(handler_.calls.size(), callsBefore);
    ExpectNothingSent();
  }

  ServerHandle server_ = nullptr;
  ClientHandle connection_ = 0;
  std::unique_ptr<RawPipe> client_;
  RecordingHandler handler_;
  DWORD error_ = 0;
};

// ---- the handler's arguments and buffers ------------------------------

struct LayoutCase {
  const char* name;
  DWORD code;
  DWORD requestSize;
  DWORD replyCapacity;
  bool replyIsNull;
  bool replyIsRequest;  // the same address (only when both are non-null)
};
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const LayoutCase kLayoutCases[] = {
    // name                        code                            req  cap  replyNull sameAddress
    {"SharedReplyAreaHoldsRequest", 0x00000001,                    10,  100, false,    true},
    {"SharedReplyShorterThanRequest", 0x40000002,                  100, 10,  false,    true},
    {"SharedEmptyRequest",          0x80000003,                    0,   64,  false,    false},
    {"SharedNoCapacity",            0x00000004,                    10,  0,   false,    true},
    {"SharedBothEmpty",             0x00000005,                    0,   0,   true,     false},
    {"SeparateBuffers",             kSeparate | 0x00000006,        10,  100, false,    false},
    {"SeparateEmptyRequest",        kSeparate | 0x00000007,        0,   64,  false,    false},
    {"SeparateNoCapacity",          kSeparate | 0x00000008,        10,  0,   true,     false},
    {"SeparateBothEmpty",           kSeparate | 0x00000009,        0,   0,   true,     false},
    // Every bit the server interprets, and the application's above them.
    {"AllInterpretedBits",          0xF8000000u | 0x5A5A,          10,  100, false,    false},
};
// clang-format on

class BufferLayoutTest : public DispatchTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BufferLayoutTest, HandlerGetsItsArgumentsAndTheBuffersOfItsMode) {
  const LayoutCase& c = GetParam();
  const bool separate = (c.code & kSeparate) != 0;
  const Bytes request = Pattern(c.requestSize, 1);
  const Bytes answer = Pattern(c.replyCapacity, 100);  // the whole area, written
  handler_.answer = Replying(answer);
  Send(Request(c.code, c.requestSize, c.replyCapacity), request);
  ASSERT_EQ(Invoke(), TRUE) << error_;

  ASSERT_EQ(handler_.calls.size(), 1u);
  const HandlerCall& call = handler_.calls[0];
  EXPECT_EQ(call.context, &handler_);
  EXPECT_EQ(call.code, c.code);
  EXPECT_EQ(call.requestSize, c.requestSize);
  EXPECT_EQ(call.replyCapacity, c.replyCapacity);
  EXPECT_EQ(call.replySizeOnEntry, 0u);
  EXPECT_EQ(call.request == nullptr, c.requestSize == 0);
  EXPECT_EQ(call.requestBytes, c.requestSize != 0 ? request : Bytes());
  EXPECT_EQ(call.reply == nullptr, c.replyIsNull);
  if (call.request != nullptr && call.reply != nullptr) {
    EXPECT_EQ(call.reply == call.request, c.replyIsRequest);
  }
  if (call.reply != nullptr) {
    // Shared: the request at the start, zeros after it. Separate: zeros.
    Bytes expectedArea = separate ? Zeros(c.replyCapacity) : request;
    expectedArea.value.resize(c.replyCapacity, 0);
    EXPECT_EQ(call.replyArea, expectedArea);
  }

  RawHeader reply;
  Bytes payload;
  ASSERT_TRUE(ReadReply(reply, payload));
  ExpectReply(reply, c.code, 0, c.replyCapacity, 0, answer);
  EXPECT_EQ(payload, answer);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BufferLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, SharedModeHandlerAnswersInPlace) {
  handler_.answer = [](const HandlerCall& call, BYTE* reply, DWORD* replySize) {
    // Reads the request through `reply`, writes over it and past its end.
    for (DWORD i = 0; i < call.requestSize; ++i) {
      reply[i] = static_cast<BYTE>(std::toupper(reply[i]));
    }
    reply[call.requestSize] = '!';
    *replySize = call.requestSize + 1;
    return DWORD{ERROR_SUCCESS};
  };
  Send(Request(0x21, 12, 32), Text("hello, world"));
  ASSERT_EQ(Invoke(), TRUE) << error_;
  RawHeader reply;
  Bytes payload;
  ASSERT_TRUE(ReadReply(reply, payload));
  EXPECT_EQ(payload, Text("HELLO, WORLD!"));
  EXPECT_EQ(reply.crc, FrameCrc(reply, payload.value.data(), payload.value.size()));
}

// ---- status replies -----------------------------------------------------

struct StatusCase {
  const char* name;
  std::string payload;
  WORD flags;
  std::uint32_t crcFlip;  // XORed into the correct crc
  DWORD handlerStatus;    // the handler writes 7 bytes and reports them
  DWORD status;           // of the reply
  bool handlerCalled;
};
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const StatusCase kStatusCases[] = {
    // name                        payload   flags  crcFlip handler     status                     called
    {"BadCrc",                     "damaged", 0,    0x1,    0,          ERROR_CRC,                 false},
    {"BadCrcOfEmptyRequest",       "",        0,    0x100,  0,          ERROR_CRC,                 false},
    // Without a key the payload cannot be decrypted, so its crc is not compared.
    {"EncryptedWithoutKey",        "secret",  1,    0,      0,          ERROR_NO_USER_SESSION_KEY, false},
    {"EncryptedWithoutKeyBadCrc",  "secret",  1,    0x8000, 0,          ERROR_NO_USER_SESSION_KEY, false},
    {"HandlersOwnStatus",          "fine",    0,    0,      0x20000042, 0x20000042,                true},
    {"HandlerDenies",              "fine",    0,    0,      ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, true},
};
// clang-format on

class StatusReplyTest : public DispatchTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusReplyTest, RequestIsAnsweredWithAStatusAndNoPayload) {
  const StatusCase& c = GetParam();
  handler_.answer = Replying(Text("ignored"), c.handlerStatus);
  const Bytes payload = Text(c.payload);
  const RawHeader request = Request(0x13, static_cast<DWORD>(payload.value.size()), 16, c.flags);
  const std::uint32_t crc =
      FrameCrc(request, payload.value.data(), payload.value.size()) ^ c.crcFlip;
  Send(request, payload, &crc);
  EXPECT_EQ(Invoke(), TRUE) << "a status reply counts as served; error " << error_;
  EXPECT_EQ(handler_.calls.size(), c.handlerCalled ? 1u : 0u);

  RawHeader reply;
  Bytes received;
  ASSERT_TRUE(ReadReply(reply, received));
  ExpectReply(reply, 0x13, c.status, 0, 0, Bytes());
  ExpectServesOn();
}

INSTANTIATE_TEST_SUITE_P(Refusals, StatusReplyTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- requests that get no reply -----------------------------------------

struct MalformedCase {
  const char* name;
  WORD version;
  DWORD requestSize;
  DWORD replyCapacity;
};
void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

const MalformedCase kMalformedCases[] = {
    {"Version0", 0, 4, 16},
    {"Version2", 2, 4, 16},
    {"RequestSize65537", 1, RYIPC_MAX_PAYLOAD + 1, 16},
    {"ReplyCapacity65537", 1, 4, RYIPC_MAX_PAYLOAD + 1},
};

class MalformedRequestTest : public DispatchTest,
                             public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedRequestTest, FailsWithInvalidDataAndSendsNothing) {
  const MalformedCase& c = GetParam();
  RawHeader request = Request(0x31, c.requestSize, c.replyCapacity);
  request.version = c.version;
  // Only the header: the server must not read a payload it refused.
  Send(request, Bytes());
  EXPECT_EQ(Invoke(), FALSE);
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_TRUE(handler_.calls.empty());
  ExpectNothingSent();
  // The request was taken and its client waits for a reply.
  ExpectOutOfStep();
}

INSTANTIATE_TEST_SUITE_P(Headers, MalformedRequestTest, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReplySizeCase {
  const char* name;
  DWORD code;
  DWORD replyCapacity;
  DWORD reported;  // by the handler, which writes min(reported, capacity) bytes
  DWORD handlerStatus;
  DWORD error;  // of RyIpcInvoke; 0: answered
};
void PrintTo(const ReplySizeCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const ReplySizeCase kReplySizeCases[] = {
    // name                        code        cap reported status             error
    {"ExactlyTheCapacity",          0x41,       8,  8,       0,                 0},
    {"ExactlyTheCapacitySeparate",  kSeparate,  8,  8,       0,                 0},
    {"OneMore",                     0x41,       8,  9,       0,                 ERROR_BUFFER_OVERFLOW},
    {"OneMoreSeparate",             kSeparate,  8,  9,       0,                 ERROR_BUFFER_OVERFLOW},
    {"OneMoreThanNoCapacity",       0x41,       0,  1,       0,                 ERROR_BUFFER_OVERFLOW},
    // The overflow fails the call even when the handler also refused.
    {"OneMoreWithAStatus",          0x41,       8,  9,       ERROR_ACCESS_DENIED, ERROR_BUFFER_OVERFLOW},
};
// clang-format on

class ReplySizeTest : public DispatchTest, public ::testing::WithParamInterface<ReplySizeCase> {};

TEST_P(ReplySizeTest, HandlerMayReportUpToTheClientsCapacity) {
  const ReplySizeCase& c = GetParam();
  const Bytes written = Pattern(std::min(c.reported, c.replyCapacity), 7);
  handler_.answer = [&](const HandlerCall&, BYTE* reply, DWORD* replySize) {
    std::copy(written.value.begin(), written.value.end(), reply);
    *replySize = c.reported;
    return c.handlerStatus;
  };
  Send(Request(c.code, 4, c.replyCapacity), Text("ping"));
  const BOOL result = Invoke();
  ASSERT_EQ(handler_.calls.size(), 1u);
  EXPECT_EQ(error_, c.error);
  if (c.error != 0) {
    EXPECT_EQ(result, FALSE);
    ExpectNothingSent();
    ExpectOutOfStep();
    return;
  }
  EXPECT_EQ(result, TRUE);
  RawHeader reply;
  Bytes payload;
  ASSERT_TRUE(ReadReply(reply, payload));
  ExpectReply(reply, c.code, 0, c.reported, 0, written);
  EXPECT_EQ(payload, written);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReplySizeTest, ::testing::ValuesIn(kReplySizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One way an exchange stops half-way on the server, as the client plays
// it; the call runs with `cancel`, which the case may signal beforehand.
struct BrokenServeCase {
  const char* name;
  std::function<void(RawPipe& client)> send;
  bool cancelFirst;     // signal the call's cancel event before it starts
  DWORD replyCapacity;  // the handler answers with this many bytes
  DWORD error;
};
void PrintTo(const BrokenServeCase& c, std::ostream* out) { *out << c.name; }

const BrokenServeCase kBrokenServeCases[] = {
    {"HeaderCutShort",
     [](RawPipe& client) {
       const RawHeader request = Request(0x91, 0, 16);
       client.Write(&request, 12);
     },
     false, 16, ERROR_INVALID_DATA},
    // Refused on its header, with its payload left in the pipe.
    {"MalformedHeaderWithItsPayload",
     [](RawPipe& client) {
       RawHeader request = Request(0x95, 6, 16);
       request.version = 2;
       client.WriteFrame(request, Text("unread"));
     },
     false, 16, ERROR_INVALID_DATA},
    {"PayloadCutShort",
     [](RawPipe& client) { client.WriteFrame(Request(0x92, 10, 16), Text("cut")); }, false, 16,
     ERROR_INVALID_DATA},
    // The payload never comes; the signalled event ends the wait for it.
    {"CancelledWaitingForThePayload",
     [](RawPipe& client) {
       const RawHeader request = Request(0x93, 10, 16);
       client.Write(&request, sizeof request);
     },
     true, 16, ERROR_OPERATION_ABORTED},
    // The client reads nothing, and the reply is more than the pipe holds.
    {"CancelledWritingTheReply",
     [](RawPipe& client) { client.WriteFrame(Request(0x94, 4, RYIPC_MAX_PAYLOAD), Text("more")); },
     true, RYIPC_MAX_PAYLOAD, ERROR_OPERATION_ABORTED},
};

class BrokenServeTest : public DispatchTest,
                        public ::testing::WithParamInterface<BrokenServeCase> {};

TEST_P(BrokenServeTest, NextCallFailsWithBadPipe) {
  const BrokenServeCase& c = GetParam();
  handler_.answer = Replying(Pattern(c.replyCapacity, 3));
  c.send(*client_);
  testsupport::ScopedEvent cancel;
  if (c.cancelFirst) ::SetEvent(cancel.Get());
  EXPECT_EQ(Invoke(cancel.Get()), FALSE);
  EXPECT_EQ(error_, c.error);
  // Whatever of the reply went out stays as it is.
  const long long sentBefore = client_->Available();

  const std::size_t callsBefore = handler_.calls.size();
  ::SetEvent(cancel.Get());
  EXPECT_EQ(Invoke(cancel.Get()), FALSE);
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_BAD_PIPE));
  EXPECT_EQ(handler_.calls.size(), callsBefore);
  EXPECT_EQ(client_->Available(), sentBefore);
}

INSTANTIATE_TEST_SUITE_P(Transfers, BrokenServeTest, ::testing::ValuesIn(kBrokenServeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a zero-length message before a request -------------------------------

// A peer writes `messages` zero-length messages before its request, before
// the server waits or while it does.
struct EmptyMessageCase {
  const char* name;
  int messages;
  bool whileWaiting;
};
void PrintTo(const EmptyMessageCase& c, std::ostream* out) { *out << c.name; }

const EmptyMessageCase kEmptyMessageCases[] = {
    {"BeforeTheWait", 1, false},
    {"WhileTheServerWaits", 1, true},
    {"TwoInARow", 2, false},
};

class EmptyMessageTest : public DispatchTest,
                         public ::testing::WithParamInterface<EmptyMessageCase> {
 protected:
  void WriteEmptyMessage() {
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(client_->Get(), "", 0, &written, nullptr)) << ::GetLastError();
  }
};

TEST_P(EmptyMessageTest, EachFailsWithInvalidDataAndTheRequestAfterThemIsServed) {
  const EmptyMessageCase& c = GetParam();
  if (!c.whileWaiting) {
    for (int i = 0; i < c.messages; ++i) WriteEmptyMessage();
  }
  for (int i = 0; i < c.messages; ++i) {
    SCOPED_TRACE("zero-length message " + std::to_string(i));
    std::thread writer;
    if (c.whileWaiting) {
      writer = std::thread([&] {
        ::Sleep(50);  // only so that the call is usually waiting already
        WriteEmptyMessage();
      });
    }
    EXPECT_EQ(Invoke(), FALSE);
    if (writer.joinable()) writer.join();
    EXPECT_EQ(error_, static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_TRUE(handler_.calls.empty());
    ExpectNothingSent();
  }
  // Nothing of a request was read, so no client waits for a reply.
  ExpectServesOn();
}

INSTANTIATE_TEST_SUITE_P(Messages, EmptyMessageTest, ::testing::ValuesIn(kEmptyMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, ClientGoneFailsWithBrokenPipe) {
  client_->Close();
  EXPECT_EQ(Invoke(), FALSE);
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_TRUE(handler_.calls.empty());
}

// ---- privacy -------------------------------------------------------------

TEST_F(DispatchTest, KeyedServerEncryptsANonEmptyReplyWithTheCrcOverThePlaintext) {
  ASSERT_TRUE(RyIpcSetClientPrivacy(connection_, kKey));
  const Bytes answer = Text("an answer of 29 bytes, no 16s");
  handler_.answer = Replying(answer);
  // A request in clear is taken as it is, even by a keyed end.
  Send(Request(0x51, 8, 64), Text("question"));
  ASSERT_EQ(Invoke(), TRUE) << error_;
  ASSERT_EQ(handler_.calls.size(), 1u);
  EXPECT_EQ(handler_.calls[0].requestBytes, Text("question"));
  RawHeader reply;
  Bytes payload;
  ASSERT_TRUE(ReadReply(reply, payload));
  ExpectReply(reply, 0x51, 0, static_cast<DWORD>(answer.value.size()), RYIPC_FLAG_ENCRYPTED,
              answer);
  EXPECT_EQ(payload, Encrypted(kKey, answer));

  SCOPED_TRACE("an empty reply is never flagged");
  handler_.answer = Replying(Bytes());
  Send(Request(0x52, 0, 64), Bytes());
  ASSERT_EQ(Invoke(), TRUE) << error_;
  ASSERT_TRUE(ReadReply(reply, payload));
  ExpectReply(reply, 0x52, 0, 0, 0, Bytes());
}

TEST_F(DispatchTest, EncryptedRequestReachesTheHandlerAsPlaintextInEitherMode) {
  ASSERT_TRUE(RyIpcSetClientPrivacy(connection_, kKey));
  const Bytes plaintext = Text("a request of 33 bytes, encrypted!");
  const DWORD size = static_cast<DWORD>(plaintext.value.size());
  handler_.answer = Echoing();
  for (const DWORD code : {DWORD{0x61}, kSeparate | 0x61}) {
    SCOPED_TRACE(code);
    handler_.calls.clear();
    const RawHeader request = Request(code, size, 48, RYIPC_FLAG_ENCRYPTED);
    const std::uint32_t crc = FrameCrc(request, plaintext.value.data(), plaintext.value.size());
    Send(request, Encrypted(kKey, plaintext), &crc);
    ASSERT_EQ(Invoke(), TRUE) << error_;
    ASSERT_EQ(handler_.calls.size(), 1u);
    EXPECT_EQ(handler_.calls[0].requestBytes, plaintext);
    if ((code & kSeparate) == 0) {
      Bytes area = plaintext;
      area.value.resize(48, 0);
      EXPECT_EQ(handler_.calls[0].replyArea, area) << "only the request is decrypted";
    }
    RawHeader reply;
    Bytes payload;
    ASSERT_TRUE(ReadReply(reply, payload));
    ExpectReply(reply, code, 0, size, RYIPC_FLAG_ENCRYPTED, plaintext);
    EXPECT_EQ(payload, Encrypted(kKey, plaintext));
  }
}

// ---- the access check ----------------------------------------------------

TEST_F(DispatchTest, AccessCodesAreServedUnderTheDefaultDescriptor) {
  // The check really runs (impersonation, the token, AccessCheck); the
  // default descriptor grants Authenticated Users everything.
  for (const DWORD code : {kAccessRead, kAccessWrite, kAccessRead | kAccessWrite | 0x71}) {
    SCOPED_TRACE(code);
    handler_.calls.clear();
    handler_.answer = Replying(Text("granted"));
    Send(Request(code, 3, 16), Text("rw?"));
    ASSERT_EQ(Invoke(), TRUE) << error_;
    ASSERT_EQ(handler_.calls.size(), 1u);
    EXPECT_EQ(handler_.calls[0].code, code);
    RawHeader reply;
    Bytes payload;
    ASSERT_TRUE(ReadReply(reply, payload));
    ExpectReply(reply, code, 0, 7, 0, Text("granted"));
  }
}

// GrantsDespiteCreator tells whether this platform's private security,
// made from `creator` as the library makes it, still grants this process's
// own (impersonated) token FILE_READ_DATA.
void GrantsDespiteCreator(PSECURITY_DESCRIPTOR creator, bool& granted) {
  GENERIC_MAPPING mapping = {0x120089, 0x120116, 0x1200A0, 0x1F01FF};
  HANDLE ownToken = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &ownToken));
  ryipc::UniqueHandle processToken(ownToken);
  PSECURITY_DESCRIPTOR security = nullptr;
  const BOOL made = ::CreatePrivateObjectSecurity(nullptr, creator, &security, FALSE,
                                                  processToken.Get(), &mapping);
  const DWORD madeError = ::GetLastError();
  processToken.Reset();
  ASSERT_TRUE(made) << madeError;

  ASSERT_TRUE(::ImpersonateSelf(SecurityImpersonation)) << ::GetLastError();
  HANDLE threadToken = nullptr;
  const BOOL opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &threadToken);
  const ryipc::UniqueHandle token(threadToken);
  PRIVILEGE_SET privileges{};
  DWORD privilegesLength = sizeof privileges;
  DWORD grantedAccess = 0;
  BOOL accessStatus = FALSE;
  const BOOL checked =
      opened && ::AccessCheck(security, token.Get(), FILE_READ_DATA, &mapping, &privileges,
                              &privilegesLength, &grantedAccess, &accessStatus);
  const DWORD checkError = ::GetLastError();
  ::RevertToSelf();
  ::DestroyPrivateObjectSecurity(&security);
  ASSERT_TRUE(checked) << checkError;
  granted = accessStatus != FALSE;
}

// The server is started by the test, once it knows the platform can show
// a denial.
class AccessDenialTest : public DispatchTest {
 protected:
  void SetUp() override {}
};

TEST_F(AccessDenialTest, CreatorDescriptorDenyingEveryoneRefusesAccessCodesWith5) {
  PSECURITY_DESCRIPTOR rawCreator = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:BAG:BAD:(D;;FA;;;WD)", SDDL_REVISION_1, &rawCreator, nullptr))
      << ::GetLastError();
  const std::unique_ptr<void, decltype(&::LocalFree)> creator(rawCreator, &::LocalFree);
  bool granted = true;
  ASSERT_NO_FATAL_FAILURE(GrantsDespiteCreator(creator.get(), granted));
  if (granted) {
    SKIP_UNDER_WINE(
        "its CreatePrivateObjectSecurity ignores the creator descriptor (grants "
        "everyone), so a denial cannot be shown end to end");
  }
  EXPECT_FALSE(granted) << "the private security grants what its creator descriptor denies";
  ASSERT_NO_FATAL_FAILURE(StartServer(creator.get()));
  for (const DWORD code : {kAccessRead, kAccessWrite | kSeparate}) {
    SCOPED_TRACE(code);
    Send(Request(code, 4, 16), Text("mine"));
    EXPECT_EQ(Invoke(), TRUE) << error_;
    RawHeader reply;
    Bytes payload;
    ASSERT_TRUE(ReadReply(reply, payload));
    ExpectReply(reply, code, ERROR_ACCESS_DENIED, 0, 0, Bytes());
  }
  EXPECT_TRUE(handler_.calls.empty());
  // Codes that ask for no right are not checked.
  ExpectServesOn();
}

// ---- cancellation ----------------------------------------------------------

TEST_F(DispatchTest, CancelledWaitFailsWith995AndTheConnectionServesOn) {
  testsupport::ScopedEvent cancel;
  std::thread canceller([&] {
    ::Sleep(50);  // only so that the call is usually waiting already
    ::SetEvent(cancel.Get());
  });
  EXPECT_EQ(Invoke(cancel.Get()), FALSE);
  canceller.join();
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_TRUE(handler_.calls.empty());
  ExpectNothingSent();
  ::ResetEvent(cancel.Get());
  ExpectServesOn(cancel.Get());
}

TEST_F(DispatchTest, SignalledCancelDoesNotStopARequestThatIsAlreadyThere) {
  testsupport::ScopedEvent cancel;
  ::SetEvent(cancel.Get());
  handler_.answer = Echoing();
  Send(Request(0x81, 5, 8), Text("early"));
  ASSERT_EQ(Invoke(cancel.Get()), TRUE) << error_;
  RawHeader reply;
  Bytes payload;
  ASSERT_TRUE(ReadReply(reply, payload));
  EXPECT_EQ(payload, Text("early"));
}

}  // namespace
