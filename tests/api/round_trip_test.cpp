// round_trip_test.cpp — RyIpcCall in this process against RyIpcInvoke in a
// peer process that this program starts: payloads of every size class, in
// clear and encrypted, the outcomes of mismatched keys, and the
// cancellation of a server that waits for a request.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ryipc.h"
#include "support/bytes.h"
#include "support/events.h"
#include "support/peers.h"
#include "support/pipe_names.h"
#include "support/random_bytes.h"
#include "support/timeouts.h"

namespace {

using testsupport::Bytes;
using testsupport::kActionTimeoutMs;
using testsupport::RandomBytes;
using testsupport::ScopedEvent;
using testsupport::ToHex;

const BYTE kKey[RYIPC_KEY_SIZE] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const BYTE kOtherKey[RYIPC_KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Exit codes of the peers besides 0 (all well) and a count of failed checks.
constexpr int kBadArguments = 90;
constexpr int kServerFailed = 91;
constexpr int kServingFailed = 92;

DWORD WINAPI EchoHandler(void*, DWORD, const void* request, DWORD requestSize, void* reply,
                         DWORD replyCapacity, DWORD* replySize) {
  if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER;
  if (requestSize != 0) std::memmove(reply, request, requestSize);
  *replySize = requestSize;
  return ERROR_SUCCESS;
}

// ---- the peers ------------------------------------------------------------

// PeerServer is a peer's server on a pipe name: it signals the test that it
// listens, then accepts one client.
class PeerServer {
 public:
  PeerServer() = default;
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;
  ~PeerServer() {
    if (connection_ != 0) RyIpcCloseClient(connection_);
    if (server_ != nullptr) RyIpcCloseServer(server_);
  }

  bool Accept(const std::wstring& pipeName) {
    server_ = RyIpcCreateServerEx(pipeName.c_str(), nullptr, 0);
    if (server_ == nullptr) return Report("RyIpcCreateServerEx");
    const ScopedEvent ready(testsupport::EventName(pipeName, L"ready"));
    ::SetEvent(ready.Get());
    connection_ = RyIpcWaitForConnect(server_, nullptr);
    if (connection_ == 0) return Report("RyIpcWaitForConnect");
    return true;
  }

  // ServeEchoes serves requests until the client has gone; false when a
  // call fails for any other reason.
  bool ServeEchoes() {
    while (RyIpcInvoke(connection_, nullptr, EchoHandler, nullptr)) {
    }
    return ::GetLastError() == ERROR_BROKEN_PIPE || Report("RyIpcInvoke");
  }

  ClientHandle Connection() const { return connection_; }

  static bool Report(const char* call) {
    const DWORD error = ::GetLastError();
    std::fprintf(stderr, "peer: %s failed with %lu\n", call, error);
    return false;
  }

 private:
  ServerHandle server_ = nullptr;
  ClientHandle connection_ = 0;
};

// EchoServer PIPE KEY: echoes every request on PIPE, with the key given as
// 32 hex digits, or in clear for an empty KEY.
RYIPC_PEER_MAIN(EchoServer) {
  if (args.size() != 2) return kBadArguments;
  PeerServer server;
  if (!server.Accept(args[0])) return kServerFailed;
  if (!args[1].empty()) {
    const Bytes key = testsupport::FromHex(std::string(args[1].begin(), args[1].end()));
    if (key.value.size() != RYIPC_KEY_SIZE) return kBadArguments;
    if (!RyIpcSetClientPrivacy(server.Connection(), key.value.data())) {
      PeerServer::Report("RyIpcSetClientPrivacy");
      return kServerFailed;
    }
  }
  return server.ServeEchoes() ? 0 : kServingFailed;
}

// CancelledServer PIPE: waits for a request with the cancel event that the
// test signals, checks that the wait ended with 995 and says so through the
// "cancelled" event, then echoes until the client has gone.
RYIPC_PEER_MAIN(CancelledServer) {
  if (args.size() != 1) return kBadArguments;
  int failures = 0;
  const ScopedEvent cancel(testsupport::EventName(args[0], L"cancel"));
  const ScopedEvent cancelled(testsupport::EventName(args[0], L"cancelled"));
  PeerServer server;
  if (!server.Accept(args[0])) return kServerFailed;
  const BOOL served = RyIpcInvoke(server.Connection(), nullptr, EchoHandler, cancel.Get());
  const DWORD error = ::GetLastError();
  PEER_CHECK(!served);
  PEER_CHECK(error == ERROR_OPERATION_ABORTED);
  ::SetEvent(cancelled.Get());
  if (!server.ServeEchoes()) return kServingFailed;
  return failures;
}

// HeldBack is the context of SlowEcho: the events through which the test
// learns that the handler runs and lets it answer.
struct HeldBack {
  HANDLE handling;
  HANDLE release;
};

DWORD WINAPI SlowEcho(void* context, DWORD code, const void* request, DWORD requestSize,
                      void* reply, DWORD replyCapacity, DWORD* replySize) {
  const auto& events = *static_cast<const HeldBack*>(context);
  ::SetEvent(events.handling);
  ::WaitForSingleObject(events.release, kActionTimeoutMs);
  return EchoHandler(nullptr, code, request, requestSize, reply, replyCapacity, replySize);
}

// SlowServer PIPE: serves the first request with SlowEcho, which says so
// through the "handling" event and answers only once the test has set
// "release"; says through "replied" that this late reply went out, then
// echoes until the client has gone.
RYIPC_PEER_MAIN(SlowServer) {
  if (args.size() != 1) return kBadArguments;
  int failures = 0;
  const ScopedEvent handling(testsupport::EventName(args[0], L"handling"));
  const ScopedEvent release(testsupport::EventName(args[0], L"release"));
  const ScopedEvent replied(testsupport::EventName(args[0], L"replied"));
  PeerServer server;
  if (!server.Accept(args[0])) return kServerFailed;
  HeldBack events{handling.Get(), release.Get()};
  PEER_CHECK(RyIpcInvoke(server.Connection(), &events, SlowEcho, nullptr));
  ::SetEvent(replied.Get());
  if (!server.ServeEchoes()) return kServingFailed;
  return failures;
}

DWORD WINAPI OverReportingHandler(void*, DWORD, const void*, DWORD, void*, DWORD replyCapacity,
                                  DWORD* replySize) {
  *replySize = replyCapacity + 1;
  return ERROR_SUCCESS;
}

// OverReportingServer PIPE: serves the first request with a handler that
// reports more than the client's capacity, checks that the call failed with
// 111 and that the connection then refuses to serve with 230, says so
// through "refused", and keeps the connection open until the test sets
// "finished".
RYIPC_PEER_MAIN(OverReportingServer) {
  if (args.size() != 1) return kBadArguments;
  int failures = 0;
  const ScopedEvent refused(testsupport::EventName(args[0], L"refused"));
  const ScopedEvent finished(testsupport::EventName(args[0], L"finished"));
  PeerServer server;
  if (!server.Accept(args[0])) return kServerFailed;
  PEER_CHECK(!RyIpcInvoke(server.Connection(), nullptr, OverReportingHandler, nullptr));
  PEER_CHECK(::GetLastError() == ERROR_BUFFER_OVERFLOW);
  // Signalled, so a call that went on to the pipe would end (995) rather
  // than wait for a request.
  const ScopedEvent stop;
  ::SetEvent(stop.Get());
  PEER_CHECK(!RyIpcInvoke(server.Connection(), nullptr, EchoHandler, stop.Get()));
  PEER_CHECK(::GetLastError() == ERROR_BAD_PIPE);
  ::SetEvent(refused.Get());
  PEER_CHECK(::WaitForSingleObject(finished.Get(), kActionTimeoutMs) == WAIT_OBJECT_0);
  return failures;
}

// ---- the tests ------------------------------------------------------------

// A client in this process connected to a peer server in another.
class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { pipeName_ = testsupport::UniquePipeName(); }
  void TearDown() override {
    if (client_ != 0) RyIpcCloseClient(client_);
  }

  // Start launches `peer` on the test's pipe name with `args` after it,
  // waits until it listens and connects to it.
  void Start(const std::string& peer, const std::vector<std::wstring>& args = {}) {
    const ScopedEvent ready(testsupport::EventName(pipeName_, L"ready"));
    std::vector<std::wstring> peerArgs{pipeName_};
    peerArgs.insert(peerArgs.end(), args.begin(), args.end());
    peer_ = testsupport::SpawnPeer(peer, peerArgs);
    ASSERT_TRUE(WaitUntilSet(ready)) << "the peer did not get to listen";
    client_ = RyIpcConnectEx(nullptr, pipeName_.c_str(), kActionTimeoutMs);
    ASSERT_NE(client_, 0u) << ::GetLastError();
  }

  // WaitUntilSet waits for `event`, or until the peer has ended.
  bool WaitUntilSet(const ScopedEvent& event) {
    const HANDLE waits[2] = {event.Get(), peer_.Process()};
    return ::WaitForMultipleObjects(2, waits, FALSE, kActionTimeoutMs) == WAIT_OBJECT_0;
  }

  // Finish closes the client, which ends the peer's serving, and returns the
  // peer's exit code.
  int Finish() {
    RyIpcCloseClient(client_);
    client_ = 0;
    return peer_.WaitForExit(kActionTimeoutMs);
  }

  // Echo calls with `request` and room for as much; error_ keeps the code.
  bool Echo(const Bytes& request) {
    const DWORD size = static_cast<DWORD>(request.value.size());
    reply_.assign(size, 0xEE);
    replySize_ = 0xFFFFFFFF;
    const BOOL ok = RyIpcCall(client_, 0x1234, size != 0 ? request.value.data() : nullptr, size,
                              size != 0 ? reply_.data() : nullptr, size, &replySize_, nullptr);
    error_ = ok ? 0 : ::GetLastError();
    return ok != FALSE;
  }
  Bytes Reply() const { return Bytes(reply_.data(), replySize_); }

  std::wstring pipeName_;
  testsupport::Peer peer_;
  ClientHandle client_ = 0;
  std::vector<BYTE> reply_;
  DWORD replySize_ = 0;
  DWORD error_ = 0;
};

// Which end holds which key, and how a call with a non-empty payload ends;
// an empty request (and so an empty echo) succeeds in every case.
struct PrivacyCase {
  const char* name;
  const BYTE* clientKey;
  const BYTE* serverKey;
  DWORD nonEmptyError;
};
void PrintTo(const PrivacyCase& c, std::ostream* out) { *out << c.name; }

const PrivacyCase kPrivacyCases[] = {
    {"InClear", nullptr, nullptr, 0},
    {"SameKey", kKey, kKey, 0},
    // The server decrypts to other bytes and refuses the request's crc.
    {"DifferentKeys", kKey, kOtherKey, ERROR_CRC},
    // The server cannot decrypt the request.
    {"ClientKeyOnly", kKey, nullptr, ERROR_NO_USER_SESSION_KEY},
    // The client cannot decrypt the echo.
    {"ServerKeyOnly", nullptr, kKey, ERROR_NO_USER_SESSION_KEY},
};

const DWORD kPayloadSizes[] = {0, 1, 15, 16, 17, 4096, RYIPC_MAX_PAYLOAD};

class PrivacyRoundTripTest : public RoundTripTest,
                             public ::testing::WithParamInterface<PrivacyCase> {};

TEST_P(PrivacyRoundTripTest, EchoOfEverySizeEndsAsTheKeysDictate) {
  const PrivacyCase& c = GetParam();
  const std::wstring serverKey = c.serverKey != nullptr ? ToHex(c.serverKey, RYIPC_KEY_SIZE) : L"";
  ASSERT_NO_FATAL_FAILURE(Start("EchoServer", {serverKey}));
  if (c.clientKey != nullptr) {
    ASSERT_TRUE(RyIpcSetClientPrivacy(client_, c.clientKey));
  }
  for (const DWORD size : kPayloadSizes) {
    SCOPED_TRACE(size);
    const Bytes request(RandomBytes(size, size + 1));
    const DWORD expected = size == 0 ? 0 : c.nonEmptyError;
    EXPECT_EQ(Echo(request), expected == 0);
    EXPECT_EQ(error_, expected);
    if (expected == 0) {
      EXPECT_EQ(Reply(), request);
    } else {
      EXPECT_EQ(replySize_, 0u);
    }
  }
  EXPECT_EQ(Finish(), 0) << "the peer's exit code";
}

INSTANTIATE_TEST_SUITE_P(Keys, PrivacyRoundTripTest, ::testing::ValuesIn(kPrivacyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoundTripTest, CancelledInvokeInThePeerEndsWith995AndItServesOn) {
  // Made before the peer starts, so both ends hold the same events.
  const ScopedEvent cancel(testsupport::EventName(pipeName_, L"cancel"));
  const ScopedEvent cancelled(testsupport::EventName(pipeName_, L"cancelled"));
  ASSERT_NO_FATAL_FAILURE(Start("CancelledServer"));
  // No request is sent: the peer's call waits until the event ends it.
  ::SetEvent(cancel.Get());
  ASSERT_TRUE(WaitUntilSet(cancelled)) << "the peer's call did not end";
  const Bytes request(RandomBytes(100, 7));
  EXPECT_TRUE(Echo(request)) << error_;
  EXPECT_EQ(Reply(), request);
  EXPECT_EQ(Finish(), 0) << "the peer's exit code: failed checks, or a failure above 90";
}

TEST_F(RoundTripTest, CallCancelledWhileThePeerHandlesItPassesNoLateReplyToTheNextCall) {
  const ScopedEvent handling(testsupport::EventName(pipeName_, L"handling"));
  const ScopedEvent release(testsupport::EventName(pipeName_, L"release"));
  const ScopedEvent replied(testsupport::EventName(pipeName_, L"replied"));
  ASSERT_NO_FATAL_FAILURE(Start("SlowServer"));
  const Bytes first(RandomBytes(32, 1));
  Bytes received(std::vector<std::uint8_t>(32, 0xEE));
  DWORD size = 0;
  // The call's cancel event is the peer's "handling": it ends the call's
  // wait for the reply while the peer's handler holds that reply back.
  EXPECT_FALSE(RyIpcCall(client_, 1, first.value.data(), 32, received.value.data(), 32, &size,
                         handling.Get()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  ::SetEvent(release.Get());
  ASSERT_TRUE(WaitUntilSet(replied)) << "the peer did not send its late reply";

  // The late reply is on the pipe now; the next call must not take it.
  EXPECT_FALSE(Echo(Bytes(RandomBytes(32, 2))));
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_BAD_PIPE));
  EXPECT_EQ(replySize_, 0u);
  EXPECT_EQ(Finish(), 0) << "the peer's exit code: failed checks, or a failure above 90";
}

TEST_F(RoundTripTest, RequestThePeerTookButDidNotAnswerPutsBothEndsOutOfStep) {
  const ScopedEvent refused(testsupport::EventName(pipeName_, L"refused"));
  const ScopedEvent finished(testsupport::EventName(pipeName_, L"finished"));
  ASSERT_NO_FATAL_FAILURE(Start("OverReportingServer"));
  // The reply never comes; the peer's "refused" ends the wait for it, once
  // the peer has seen its own end refuse to serve on.
  const Bytes request(RandomBytes(8, 3));
  Bytes received(std::vector<std::uint8_t>(8, 0xEE));
  DWORD size = 0;
  EXPECT_FALSE(RyIpcCall(client_, 1, request.value.data(), 8, received.value.data(), 8, &size,
                         refused.Get()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_FALSE(Echo(request));
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_BAD_PIPE));
  ::SetEvent(finished.Get());
  EXPECT_EQ(Finish(), 0) << "the peer's exit code: failed checks, or a failure above 90";
}

}  // namespace
