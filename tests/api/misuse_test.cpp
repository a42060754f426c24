// misuse_test.cpp — the exports used as careless programs use them: calls
// from several threads on one handle, a wait for the handle's turn that is
// cancelled, handles closed while another thread runs an export on them,
// stale server values, and a handler that calls back on its own handle.
// Each sequence runs many times, since what it shows depends on how the
// threads meet.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "ryipc.h"
#include "support/events.h"
#include "support/pipe_names.h"
#include "support/timeouts.h"
#include "support/watchdog.h"

namespace {

using testsupport::kActionTimeoutMs;
using testsupport::ScopedEvent;

constexpr int kRepeats = 100;
// How long an export may take to end once what ends it has happened:
// generous for a loaded machine, yet far below a hang.
constexpr DWORD kPromptMs = 5000;
// Lets another thread reach the wait it is about to start. Nothing depends
// on it: a thread that is late shows the same outcome.
constexpr DWORD kLetItWaitMs = 20;

const BYTE kKey[RYIPC_KEY_SIZE] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                   0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

// ---- what the server does ---------------------------------------------------

// Codes of the requests the handler tells apart.
constexpr DWORD kEcho = 1;  // the reply is the request with every bit flipped
constexpr DWORD kHold = 2;  // as kEcho, once the test releases the handler

// Service is the handler's context.
struct Service {
  ScopedEvent entered;  // set when a kHold request reaches the handler
  ScopedEvent release;  // lets the held handler go on
  std::atomic<int> served{0};
  // Set by a test to run inside the handler, with the handle it serves.
  std::function<void(ClientHandle)> inside;
  ClientHandle connection = 0;
};

DWORD WINAPI Serve(void* context, DWORD code, const void* request, DWORD requestSize, void* reply,
                   DWORD replyCapacity, DWORD* replySize) {
  auto& service = *static_cast<Service*>(context);
  if (code == kHold) {
    ::SetEvent(service.entered.Get());
    ::WaitForSingleObject(service.release.Get(), kActionTimeoutMs);
  }
  if (service.inside) service.inside(service.connection);
  if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER;
  // Byte by byte in place: right whether or not the buffers are shared.
  const auto* in = static_cast<const BYTE*>(request);
  auto* out = static_cast<BYTE*>(reply);
  for (DWORD i = 0; i < requestSize; ++i) out[i] = static_cast<BYTE>(~in[i]);
  *replySize = requestSize;
  ++service.served;
  return ERROR_SUCCESS;
}

// Request is a payload that only the call tagged `tag` sends.
std::vector<BYTE> Request(std::uint32_t tag, DWORD size) {
  std::vector<BYTE> bytes(size);
  std::uint32_t state = tag * 2654435761u + 1;
  for (DWORD i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<BYTE>(state >> 24);
  }
  for (DWORD i = 0; i < size && i < sizeof tag; ++i) bytes[i] = static_cast<BYTE>(tag >> (8 * i));
  return bytes;
}

// Outcome is an export's result and the last error right after it.
struct Outcome {
  std::uintptr_t result = 0;
  DWORD error = ERROR_SUCCESS;
};

template <typename T>
Outcome Record(T result) {
  const DWORD error = ::GetLastError();
  if constexpr (std::is_pointer_v<T>) {
    return Outcome{reinterpret_cast<std::uintptr_t>(result), error};
  } else {
    return Outcome{static_cast<std::uintptr_t>(result), error};
  }
}

// EchoCall makes one call of `code` tagged `tag` and tells what went wrong:
// empty when the reply is the request's own echo.
std::string EchoCall(ClientHandle client, DWORD code, std::uint32_t tag, DWORD size,
                     HANDLE cancel = nullptr) {
  const std::vector<BYTE> request = Request(tag, size);
  // Room to spare, so that a longer reply would show.
  const DWORD capacity = size + 16 <= RYIPC_MAX_PAYLOAD ? size + 16 : size;
  std::vector<BYTE> reply(capacity, 0xEE);
  DWORD replySize = 0;
  if (!RyIpcCall(client, code, request.data(), size, reply.data(), capacity, &replySize, cancel)) {
    return "call " + std::to_string(tag) + " failed with " + std::to_string(::GetLastError());
  }
  if (replySize != size) return "call " + std::to_string(tag) + " got a reply of another size";
  for (DWORD i = 0; i < size; ++i) {
    if (reply[i] != static_cast<BYTE>(~request[i])) {
      return "call " + std::to_string(tag) + " got another request's reply";
    }
  }
  return "";
}

// ServeOneCall makes one echo call of `client` that `accepted` serves, and
// tells what went wrong; a failed invoke ends the call's wait.
std::string ServeOneCall(ClientHandle client, ClientHandle accepted, std::uint32_t tag) {
  ScopedEvent invokeFailed;
  std::string callFault;
  std::thread caller([&] { callFault = EchoCall(client, kEcho, tag, 40, invokeFailed.Get()); });
  Service service;
  std::string invokeFault;
  if (!RyIpcInvoke(accepted, &service, Serve, nullptr)) {
    invokeFault = "invoke failed with " + std::to_string(::GetLastError()) + "; ";
    ::SetEvent(invokeFailed.Get());
  }
  caller.join();
  return invokeFault + callFault;
}

// Background runs one export on a thread of its own and tells when it has
// ended. `rescue` is the export's cancel event (optional): signalled when
// the export does not end in time, or is still running when a failed
// assertion leaves the test, so that the test goes on.
class Background {
 public:
  Background(std::function<Outcome()> run, HANDLE rescue)
      : rescue_(rescue), thread_([this, run] {
          outcome_ = run();
          ::SetEvent(done_.Get());
        }) {}
  ~Background() {
    if (!thread_.joinable()) return;
    if (!HasEnded() && rescue_ != nullptr) ::SetEvent(rescue_);
    thread_.join();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool HasEnded() const { return done_.IsSet(); }
  // EndsPromptly waits for the end; one not within kPromptMs is a failure.
  Outcome EndsPromptly(const char* what) {
    if (::WaitForSingleObject(done_.Get(), kPromptMs) != WAIT_OBJECT_0) {
      ADD_FAILURE() << what << " did not end within " << kPromptMs << " ms";
      if (rescue_ != nullptr) ::SetEvent(rescue_);
    }
    thread_.join();
    return outcome_;
  }

 private:
  HANDLE rescue_;
  ScopedEvent done_;
  Outcome outcome_;
  std::thread thread_;
};

// Pair is a server with one client connected and accepted, all in this
// process.
class Pair {
 public:
  explicit Pair(bool keyed = false) : name_(testsupport::UniquePipeName()) {
    server = RyIpcCreateServerEx(name_.c_str(), nullptr, 0);
    if (server == nullptr) return;
    client = RyIpcConnectEx(nullptr, name_.c_str(), 1);
    if (client == 0) return;
    accepted = RyIpcWaitForConnect(server, nullptr);
    if (accepted == 0) return;
    service.connection = accepted;
    ready_ =
        !keyed || (RyIpcSetClientPrivacy(client, kKey) && RyIpcSetClientPrivacy(accepted, kKey));
  }
  ~Pair() {
    if (accepted != 0) RyIpcCloseClient(accepted);
    if (client != 0) RyIpcCloseClient(client);
    if (server != nullptr) RyIpcCloseServer(server);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  bool IsOpen() const { return accepted != 0 && ready_; }
  const std::wstring& Name() const { return name_; }

  // Invoke serves one request on the accepted end.
  Outcome Invoke(HANDLE cancel) { return Record(RyIpcInvoke(accepted, &service, Serve, cancel)); }

  ServerHandle server = nullptr;
  ClientHandle client = 0;
  ClientHandle accepted = 0;
  Service service;

 private:
  std::wstring name_;
  bool ready_ = false;  // keyed, if asked to be
};

// Serving serves requests on the accepted end of `pair` until an Invoke
// fails, and keeps that failure's code.
std::unique_ptr<Background> Serving(Pair& pair, HANDLE stop) {
  return std::make_unique<Background>(
      [&pair, stop] {
        Outcome outcome;
        do {
          outcome = pair.Invoke(stop);
        } while (outcome.result != 0);
        return outcome;
      },
      stop);
}

// ---- several threads call on one handle --------------------------------------

struct OverlapCase {
  const char* name;
  int callers;
  int callsEach;
  DWORD size;
  bool keyed;
  int servers;  // threads serving the accepted handle at once
};
void PrintTo(const OverlapCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const OverlapCase kOverlapCases[] = {
    {"TwoCallers",                 2, 4, 100,   false, 1},
    {"EightCallersLargePayloads",  8, 2, 65536, false, 1},
    {"FourCallersKeyed",           4, 3, 5000,  true,  1},
    {"FourCallersThreeServers",    4, 3, 5000,  false, 3},
};
// clang-format on

class OverlappingCallsTest : public ::testing::TestWithParam<OverlapCase> {};

// Every call is served in turn: each gets its own reply, none is refused
// and no two frames mix on the pipe (a mixed frame fails its checks or
// brings another call's reply).
TEST_P(OverlappingCallsTest, EachCallGetsItsOwnReply) {
  const OverlapCase& c = GetParam();
  for (int round = 0; round < kRepeats; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    Pair pair(c.keyed);
    ASSERT_TRUE(pair.IsOpen()) << ::GetLastError();
    ScopedEvent stop;
    const testsupport::Watchdog watchdog(stop.Get());  // a call that hangs fails
    std::vector<std::unique_ptr<Background>> servers;
    for (int s = 0; s < c.servers; ++s) servers.push_back(Serving(pair, stop.Get()));

    ScopedEvent go;
    std::vector<std::string> faults(c.callers);
    std::vector<std::thread> callers;
    for (int t = 0; t < c.callers; ++t) {
      callers.emplace_back([&, t] {
        ::WaitForSingleObject(go.Get(), kActionTimeoutMs);
        for (int i = 0; i < c.callsEach && faults[t].empty(); ++i) {
          const auto tag = static_cast<std::uint32_t>((round << 16) | (t << 8) | i);
          faults[t] = EchoCall(pair.client, kEcho, tag, c.size, stop.Get());
        }
      });
    }
    ::SetEvent(go.Get());
    for (std::thread& caller : callers) caller.join();
    ::SetEvent(stop.Get());
    for (const std::string& fault : faults) EXPECT_EQ(fault, "");
    EXPECT_EQ(pair.service.served, c.callers * c.callsEach);
    // Each server ended waiting for a request or for its turn.
    for (auto& server : servers) {
      EXPECT_EQ(server->EndsPromptly("a server").error,
                static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    }
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlappingCallsTest, ::testing::ValuesIn(kOverlapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a wait for the turn, cancelled --------------------------------------------

struct TurnCancelCase {
  const char* name;
  bool invoke;           // the waiting export is an RyIpcInvoke, else an RyIpcCall
  bool cancelledBefore;  // its event is signalled before it starts, else while it waits
};
void PrintTo(const TurnCancelCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const TurnCancelCase kTurnCancelCases[] = {
    {"CallCancelledWhileWaiting",   false, false},
    {"CallAlreadyCancelled",        false, true},
    {"InvokeCancelledWhileWaiting", true,  false},
    {"InvokeAlreadyCancelled",      true,  true},
};
// clang-format on

class TurnCancelTest : public ::testing::TestWithParam<TurnCancelCase> {};

// A call holds the handle's turn (its request held in the handler) while
// another export on the same handle waits for it: the waiter ends on its
// cancel event with 995, having moved nothing, so the running call gets
// its reply and the next call is served (not 230).
TEST_P(TurnCancelTest, WaiterEndsWith995AndTheConnectionStaysInStep) {
  const TurnCancelCase& c = GetParam();
  for (int round = 0; round < kRepeats; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    Pair pair;
    ASSERT_TRUE(pair.IsOpen()) << ::GetLastError();
    ScopedEvent stop;
    std::unique_ptr<Background> server = Serving(pair, stop.Get());
    Background held(
        [&] {
          const std::string fault = EchoCall(pair.client, kHold, 1, 64, stop.Get());
          return Outcome{fault.empty(), 0};
        },
        stop.Get());
    ASSERT_EQ(::WaitForSingleObject(pair.service.entered.Get(), kActionTimeoutMs), WAIT_OBJECT_0);

    ScopedEvent cancel;
    if (c.cancelledBefore) ::SetEvent(cancel.Get());
    DWORD replySize = 7;
    Background waiter(
        [&] {
          if (c.invoke) return pair.Invoke(cancel.Get());
          BYTE buffer[8] = {};
          return Record(RyIpcCall(pair.client, kEcho, buffer, sizeof buffer, buffer, sizeof buffer,
                                  &replySize, cancel.Get()));
        },
        cancel.Get());
    if (!c.cancelledBefore) {
      ::Sleep(kLetItWaitMs);
      EXPECT_FALSE(waiter.HasEnded()) << "did not wait for the turn";
      ::SetEvent(cancel.Get());
    }
    const Outcome cancelled = waiter.EndsPromptly("the cancelled wait");
    EXPECT_EQ(cancelled.result, 0u);
    EXPECT_EQ(cancelled.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    if (!c.invoke) {
      EXPECT_EQ(replySize, 0u);
    }

    ::SetEvent(pair.service.release.Get());
    EXPECT_EQ(held.EndsPromptly("the running call").result, 1u)
        << "the running call lost its reply";
    EXPECT_EQ(EchoCall(pair.client, kEcho, 2, 300, stop.Get()), "") << "out of step";
    ::SetEvent(stop.Get());
    server->EndsPromptly("the server");
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TurnCancelTest, ::testing::ValuesIn(kTurnCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a client handle closed during a call ---------------------------------------

struct CloseDuringCallCase {
  const char* name;
  bool serving;      // an RyIpcInvoke loop runs on the accepted end
  bool holdFirst;    // a kHold call is in the handler before the others start
  int waitingCalls;  // calls that wait for the turn behind it
  bool waitingKey;   // an RyIpcSetClientPrivacy waits for the turn too
  DWORD size;        // request size of the calls
};
void PrintTo(const CloseDuringCallCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const CloseDuringCallCase kCloseDuringCallCases[] = {
    // The request is held in the handler: the call waits for its reply.
    {"AwaitingTheReply",        true,  true,  0, false, 64},
    {"CallsWaitingTheirTurn",   true,  true,  2, false, 64},
    {"KeyChangeWaitingItsTurn", true,  true,  0, true,  64},
    // Nobody reads: the request is larger than the pipe's buffer, so the
    // write waits.
    {"SendingToNobody",         false, false, 1, false, 65536},
};
// clang-format on

class CloseDuringCallTest : public ::testing::TestWithParam<CloseDuringCallCase> {};

// RyIpcCloseClient returns 1 at once, and every export running on the
// handle ends promptly with 6; the handle is refused from then on.
TEST_P(CloseDuringCallTest, CallsEndPromptlyWith6) {
  const CloseDuringCallCase& c = GetParam();
  for (int round = 0; round < kRepeats; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    Pair pair;
    ASSERT_TRUE(pair.IsOpen()) << ::GetLastError();
    ScopedEvent rescue;
    std::unique_ptr<Background> server;
    if (c.serving) server = Serving(pair, rescue.Get());
    auto call = [&](DWORD code, std::uint32_t tag) {
      return std::make_unique<Background>(
          [&pair, &rescue, code, tag, size = c.size] {
            const std::vector<BYTE> request = Request(tag, size);
            BYTE reply[64];
            return Record(RyIpcCall(pair.client, code, request.data(), size, reply, sizeof reply,
                                    nullptr, rescue.Get()));
          },
          rescue.Get());
    };
    std::vector<std::unique_ptr<Background>> running;
    if (c.holdFirst) {
      running.push_back(call(kHold, 0));
      ASSERT_EQ(::WaitForSingleObject(pair.service.entered.Get(), kActionTimeoutMs), WAIT_OBJECT_0);
    }
    for (int i = 0; i < c.waitingCalls; ++i) running.push_back(call(kEcho, i + 1));
    if (c.waitingKey) {
      running.push_back(std::make_unique<Background>(
          [&pair] { return Record(RyIpcSetClientPrivacy(pair.client, kKey)); }, nullptr));
    }
    ::Sleep(kLetItWaitMs);
    for (const auto& export_ : running) EXPECT_FALSE(export_->HasEnded()) << "ended by itself";

    EXPECT_TRUE(RyIpcCloseClient(pair.client)) << ::GetLastError();
    for (const auto& export_ : running) {
      const Outcome ended = export_->EndsPromptly("an export on the closed handle");
      EXPECT_EQ(ended.result, 0u);
      EXPECT_EQ(ended.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(EchoCall(pair.client, kEcho, 9, 8), "call 9 failed with 6");
    EXPECT_FALSE(RyIpcCloseClient(pair.client));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    pair.client = 0;

    // The server side sees the client go once the held request is let go.
    ::SetEvent(pair.service.release.Get());
    if (server) {
      EXPECT_EQ(server->EndsPromptly("the server").result, 0u);
    }
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseDuringCallTest, ::testing::ValuesIn(kCloseDuringCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a server-side handle closed during an invoke ---------------------------------

struct CloseDuringInvokeCase {
  const char* name;
  bool handlerRunning;  // a kHold request is in the handler when the close comes
  int waitingInvokes;   // invokes that wait for a request or for the turn
};
void PrintTo(const CloseDuringInvokeCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const CloseDuringInvokeCase kCloseDuringInvokeCases[] = {
    {"WaitingForARequest", false, 1},
    {"WaitingTheirTurn",   false, 3},
    {"BehindARunningHandler", true, 2},
};
// clang-format on

class CloseDuringInvokeTest : public ::testing::TestWithParam<CloseDuringInvokeCase> {};

// RyIpcCloseClient on the accepted handle returns 1 at once, without
// waiting for a running handler; every invoke that waits ends promptly with
// 6, and one whose handler runs ends once the handler returns. The client
// then sees its connection end.
TEST_P(CloseDuringInvokeTest, InvokesEndPromptlyWith6) {
  const CloseDuringInvokeCase& c = GetParam();
  for (int round = 0; round < kRepeats; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    Pair pair;
    ASSERT_TRUE(pair.IsOpen()) << ::GetLastError();
    ScopedEvent rescue;
    std::unique_ptr<Background> handler;
    std::unique_ptr<Background> holdCall;
    if (c.handlerRunning) {
      handler =
          std::make_unique<Background>([&] { return pair.Invoke(rescue.Get()); }, rescue.Get());
      holdCall = std::make_unique<Background>(
          [&] {
            BYTE buffer[16] = {};
            return Record(RyIpcCall(pair.client, kHold, buffer, sizeof buffer, buffer,
                                    sizeof buffer, nullptr, rescue.Get()));
          },
          rescue.Get());
      ASSERT_EQ(::WaitForSingleObject(pair.service.entered.Get(), kActionTimeoutMs), WAIT_OBJECT_0);
    }
    std::vector<std::unique_ptr<Background>> waiting;
    for (int i = 0; i < c.waitingInvokes; ++i) {
      waiting.push_back(
          std::make_unique<Background>([&] { return pair.Invoke(rescue.Get()); }, rescue.Get()));
    }
    ::Sleep(kLetItWaitMs);

    EXPECT_TRUE(RyIpcCloseClient(pair.accepted)) << ::GetLastError();
    for (const auto& invoke : waiting) {
      const Outcome ended = invoke->EndsPromptly("a waiting invoke");
      EXPECT_EQ(ended.result, 0u);
      EXPECT_EQ(ended.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    if (c.handlerRunning) {
      EXPECT_FALSE(handler->HasEnded()) << "the handler was not waited for";
      ::SetEvent(pair.service.release.Get());
      // Its reply may still go out; failing, it fails as closed.
      const Outcome served = handler->EndsPromptly("the invoke of the handler");
      if (served.result == 0) {
        EXPECT_EQ(served.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
      }
      holdCall->EndsPromptly("the held call");
    }
    EXPECT_FALSE(pair.Invoke(nullptr).result);
    EXPECT_FALSE(RyIpcCloseClient(pair.accepted));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    pair.accepted = 0;

    // The pipe went with the record: the client's next call fails.
    Background lastCall(
        [&] {
          BYTE buffer[4] = {};
          return Record(RyIpcCall(pair.client, kEcho, buffer, sizeof buffer, buffer, sizeof buffer,
                                  nullptr, rescue.Get()));
        },
        rescue.Get());
    EXPECT_EQ(lastCall.EndsPromptly("a call to the closed end").result, 0u);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseDuringInvokeTest, ::testing::ValuesIn(kCloseDuringInvokeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a server closed during a wait for a client -----------------------------------

struct CloseDuringWaitCase {
  const char* name;
  int waits;              // RyIpcWaitForConnect calls on the server at once
  bool clientConnecting;  // a client connects again and again meanwhile
};
void PrintTo(const CloseDuringWaitCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const CloseDuringWaitCase kCloseDuringWaitCases[] = {
    {"NoClient",         1, false},
    {"TwoWaits",         2, false},
    {"ClientConnecting", 2, true},
};
// clang-format on

class CloseDuringWaitTest : public ::testing::TestWithParam<CloseDuringWaitCase> {};

// RyIpcCloseServer returns 1 and every wait on the server ends promptly:
// with 6, or, when a client connected before the close, with a working
// connection. Nothing crashes, and the value is refused from then on.
TEST_P(CloseDuringWaitTest, WaitsEndPromptly) {
  const CloseDuringWaitCase& c = GetParam();
  for (int round = 0; round < kRepeats; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const std::wstring name = testsupport::UniquePipeName();
    ServerHandle server = RyIpcCreateServerEx(name.c_str(), nullptr, 0);
    ASSERT_NE(server, nullptr) << ::GetLastError();
    ScopedEvent rescue;
    std::vector<std::unique_ptr<Background>> waits;
    for (int i = 0; i < c.waits; ++i) {
      waits.push_back(std::make_unique<Background>(
          [server, &rescue] { return Record(RyIpcWaitForConnect(server, rescue.Get())); },
          rescue.Get()));
    }
    ::Sleep(kLetItWaitMs);
    // Started just before the close, so that clients arrive during it, at a
    // different moment each round.
    std::atomic<bool> connecting{c.clientConnecting};
    std::vector<ClientHandle> clients;
    std::thread connector([&] {
      while (connecting) {
        const ClientHandle client = RyIpcConnectEx(nullptr, name.c_str(), 1);
        if (client != 0) clients.push_back(client);
      }
    });
    if (c.clientConnecting) ::Sleep(round % 3);

    EXPECT_TRUE(RyIpcCloseServer(server)) << ::GetLastError();
    for (const auto& wait : waits) {
      const Outcome ended = wait->EndsPromptly("a wait for a client");
      if (ended.result != 0) {
        EXPECT_TRUE(c.clientConnecting) << "accepted a client that nobody sent";
        EXPECT_TRUE(RyIpcCloseClient(static_cast<ClientHandle>(ended.result)));
      } else {
        EXPECT_EQ(ended.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
      }
    }
    connecting = false;
    connector.join();
    for (const ClientHandle client : clients) EXPECT_TRUE(RyIpcCloseClient(client));
    EXPECT_FALSE(RyIpcCloseServer(server));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseDuringWaitTest, ::testing::ValuesIn(kCloseDuringWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- two waits for a client on one server ---------------------------------------

struct TwoWaitsCase {
  const char* name;
  bool cancelSecond;  // the wait that came second is cancelled before any client comes
};
void PrintTo(const TwoWaitsCase& c, std::ostream* out) { *out << c.name; }

const TwoWaitsCase kTwoWaitsCases[] = {{"BothServed", false}, {"SecondCancelled", true}};

class TwoWaitsTest : public ::testing::TestWithParam<TwoWaitsCase> {};

// Two RyIpcWaitForConnect on one server take turns: each accepts a client
// of its own, and a wait cancelled while it waits for its turn ends with
// 995 and leaves the other one, and the server, as they were.
TEST_P(TwoWaitsTest, WaitsTakeTurns) {
  const TwoWaitsCase& c = GetParam();
  for (int round = 0; round < kRepeats; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const std::wstring name = testsupport::UniquePipeName();
    const ServerHandle server = RyIpcCreateServerEx(name.c_str(), nullptr, 0);
    ASSERT_NE(server, nullptr) << ::GetLastError();
    ScopedEvent rescue;
    ScopedEvent secondCancel;
    Background first([&] { return Record(RyIpcWaitForConnect(server, rescue.Get())); },
                     rescue.Get());
    Background second([&] { return Record(RyIpcWaitForConnect(server, secondCancel.Get())); },
                      secondCancel.Get());
    ::Sleep(kLetItWaitMs);
    EXPECT_FALSE(first.HasEnded() || second.HasEnded()) << "a wait ended without a client";

    std::vector<ClientHandle> accepted;
    int cancelled = 0;
    auto collect = [&](Background& wait, const char* what) {
      const Outcome ended = wait.EndsPromptly(what);
      if (ended.result != 0) {
        accepted.push_back(static_cast<ClientHandle>(ended.result));
      } else if (ended.error == ERROR_OPERATION_ABORTED) {
        ++cancelled;
      } else {
        ADD_FAILURE() << what << " failed with " << ended.error;
      }
    };
    if (c.cancelSecond) {
      // Either may be the one that waits for its turn; the cancelled one is
      // the second's, whichever it is.
      ::SetEvent(secondCancel.Get());
      collect(second, "the cancelled wait");
      EXPECT_FALSE(first.HasEnded()) << "the other wait ended with it";
    }
    const int clients = c.cancelSecond ? 1 : 2;
    std::vector<ClientHandle> connected;
    for (int i = 0; i < clients; ++i) {
      connected.push_back(RyIpcConnectEx(nullptr, name.c_str(), kActionTimeoutMs));
      EXPECT_NE(connected.back(), 0u) << ::GetLastError();
    }
    collect(first, "the first wait");
    if (!c.cancelSecond) collect(second, "the second wait");
    EXPECT_EQ(cancelled, c.cancelSecond ? 1 : 0);
    EXPECT_EQ(accepted.size(), static_cast<std::size_t>(clients));
    if (accepted.size() == 2) {
      EXPECT_NE(accepted[0], accepted[1]);
    }
    for (const ClientHandle handle : accepted) EXPECT_TRUE(RyIpcCloseClient(handle));
    for (const ClientHandle client : connected) {
      if (client != 0) {
        EXPECT_TRUE(RyIpcCloseClient(client));
      }
    }
    EXPECT_TRUE(RyIpcCloseServer(server));
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoWaitsTest, ::testing::ValuesIn(kTwoWaitsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a closed server's value, once the next server exists ---------------------

struct StaleValueCase {
  const char* name;
  bool sameName;       // the next server takes the closed one's pipe name
  bool oldConnection;  // a connection of the closed server is still open
};
void PrintTo(const StaleValueCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const StaleValueCase kStaleValueCases[] = {
    {"OtherName",             false, false},
    {"SameName",              true,  false},
    {"OldConnectionStillOpen", true, true},
};
// clang-format on

class StaleServerValueTest : public ::testing::TestWithParam<StaleValueCase> {};

// Close, create, then close the first value again: the second close fails
// with 6, a wait on the stale value fails with 6, and the new server is
// untouched: it accepts and serves a client.
TEST_P(StaleServerValueTest, StaleValueIsRefusedAndTheNewServerServes) {
  const StaleValueCase& c = GetParam();
  ScopedEvent signalled;
  ::SetEvent(signalled.Get());
  for (int round = 0; round < kRepeats; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const std::wstring firstName = testsupport::UniquePipeName();
    const ServerHandle first = RyIpcCreateServerEx(firstName.c_str(), nullptr, 0);
    ASSERT_NE(first, nullptr) << ::GetLastError();
    ClientHandle oldClient = 0;
    ClientHandle oldAccepted = 0;
    if (c.oldConnection) {
      oldClient = RyIpcConnectEx(nullptr, firstName.c_str(), 1);
      oldAccepted = RyIpcWaitForConnect(first, nullptr);
      ASSERT_NE(oldAccepted, 0u) << ::GetLastError();
    }
    ASSERT_TRUE(RyIpcCloseServer(first)) << ::GetLastError();

    const std::wstring secondName = c.sameName ? firstName : testsupport::UniquePipeName();
    const ServerHandle second = RyIpcCreateServerEx(secondName.c_str(), nullptr, 0);
    ASSERT_NE(second, nullptr) << ::GetLastError();
    const ClientHandle client = RyIpcConnectEx(nullptr, secondName.c_str(), 1);
    ASSERT_NE(client, 0u) << ::GetLastError();

    ::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(RyIpcCloseServer(first));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(RyIpcWaitForConnect(first, signalled.Get()), 0u)
        << "accepted the new server's client";
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // The waiting client is the new server's still.
    const ClientHandle accepted = RyIpcWaitForConnect(second, signalled.Get());
    EXPECT_NE(accepted, 0u) << ::GetLastError();
    if (accepted != 0) {
      EXPECT_EQ(ServeOneCall(client, accepted, 5), "");
      EXPECT_TRUE(RyIpcCloseClient(accepted));
    }
    if (c.oldConnection) {
      // The closed server's connection still works: its record outlived the
      // handle.
      EXPECT_EQ(ServeOneCall(oldClient, oldAccepted, 6), "");
      EXPECT_TRUE(RyIpcCloseClient(oldAccepted));
      EXPECT_TRUE(RyIpcCloseClient(oldClient));
    }
    EXPECT_TRUE(RyIpcCloseClient(client));
    EXPECT_TRUE(RyIpcCloseServer(second)) << "the stale close reached the new server";
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleServerValueTest, ::testing::ValuesIn(kStaleValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a handler that calls back on its own handle -------------------------------

struct ReentryCase {
  const char* name;
  // The export the handler calls on the handle it serves.
  BOOL (*reenter)(ClientHandle own);
};
void PrintTo(const ReentryCase& c, std::ostream* out) { *out << c.name; }

const ReentryCase kReentryCases[] = {
    {"Call",
     [](ClientHandle own) {
       BYTE buffer[4] = {};
       return RyIpcCall(own, kEcho, buffer, sizeof buffer, buffer, sizeof buffer, nullptr, nullptr);
     }},
    {"Invoke",
     [](ClientHandle own) {
       static Service unused;  // were a request served, it would have a context
       return RyIpcInvoke(own, &unused, Serve, nullptr);
     }},
    {"SetClientPrivacy", [](ClientHandle own) { return RyIpcSetClientPrivacy(own, kKey); }},
};

class ReentryTest : public ::testing::TestWithParam<ReentryCase> {};

// The handler's thread holds its handle's turn: an export it calls on that
// handle would wait for itself, so it fails at once with 1131 and changes
// nothing; the request is still answered and the connection serves on.
TEST_P(ReentryTest, ExportOnTheServedHandleFailsWith1131) {
  for (int round = 0; round < kRepeats; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    Pair pair;
    ASSERT_TRUE(pair.IsOpen()) << ::GetLastError();
    Outcome inside;
    bool reentered = false;
    pair.service.inside = [&](ClientHandle own) {
      if (std::exchange(reentered, true)) return;  // the first request only
      inside = Record(GetParam().reenter(own));
    };
    ScopedEvent stop;
    std::unique_ptr<Background> server = Serving(pair, stop.Get());
    EXPECT_EQ(EchoCall(pair.client, kEcho, 1, 32, stop.Get()), "");
    EXPECT_EQ(inside.result, 0u);
    EXPECT_EQ(inside.error, static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
    // The key stayed as it was (none): the next reply comes in clear.
    EXPECT_EQ(EchoCall(pair.client, kEcho, 2, 32, stop.Get()), "");
    ::SetEvent(stop.Get());
    server->EndsPromptly("the server");
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, ReentryTest, ::testing::ValuesIn(kReentryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
