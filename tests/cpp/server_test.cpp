// server_test.cpp — ryipc::server's handlers as clients of the C API see
// them: the request never aliases the reply, a refused reply and a
// handler's exception come back as statuses, the caller's identity, privacy,
// the requests that the library refuses before the handler.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpp/server_harness.h"
#include "ryipc.hpp"
#include "support/events.h"
#include "support/peers.h"
#include "support/pipe_names.h"
#include "support/platform.h"
#include "support/timeouts.h"
#include "support/well_known_sid.h"
#include "unique_handle.h"

namespace {

using servertest::CClient;
using servertest::Echo;
using testsupport::kActionTimeoutMs;

// HandlerTest serves a pipe of its own with the handler a test gives.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_ = testsupport::UniquePipeName();
    server_ = ryipc::server(pipe_);
  }
  void TearDown() override {
    if (server_.is_open()) servertest::StopWithinBound(server_);
  }
  void Start(ryipc::request_handler handler, const ryipc::server_options& options = {}) {
    server_.start(std::move(handler), options);
  }

  std::wstring pipe_;
  ryipc::server server_;
};

// ---- the request and the reply ----------------------------------------

// Reverse writes the request backwards into the reply, reading the request
// while it writes: on a request that shared the reply's buffer the second
// half would read bytes already overwritten. It also fails with
// application status 1 unless the reply started as zeros.
DWORD Reverse(ryipc::request_context& context) {
  const ryipc::request_view& in = context.request();
  std::byte* const out = context.reply_data();
  if (std::any_of(out, out + context.reply_capacity(),
                  [](std::byte b) { return b != std::byte{}; })) {
    return ryipc::application_status(1);
  }
  const std::size_t n = in.size();
  if (n > context.reply_capacity()) return ERROR_INSUFFICIENT_BUFFER;
  for (std::size_t i = 0; i < n; ++i) out[i] = in[n - 1 - i];
  context.set_reply_size(n);
  return 0;
}

struct BufferModeCase {
  const char* name;
  DWORD code;
};
void PrintTo(const BufferModeCase& c, std::ostream* out) { *out << c.name; }

const BufferModeCase kBufferModes[] = {
    {"SharedBuffer", 0x1},
    {"SeparateBuffers", 0x1 | RYIPC_CODE_SEPARATE_BUFFERS},
};

class ReverseTest : public HandlerTest, public ::testing::WithParamInterface<BufferModeCase> {};

TEST_P(ReverseTest, TheRequestReadsAsSentWhateverTheHandlerWrites) {
  Start(Reverse);
  CClient client(pipe_);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  // Long before short, and the largest request: the connection's copy of a
  // request is reused, and must hold this request's bytes alone.
  std::string large(RYIPC_MAX_PAYLOAD, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  const std::string requests[] = {"abcdefgh", "xyz", "", large, "q"};
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.size());
    const CClient::Reply reply = client.Call(
        GetParam().code, request, static_cast<DWORD>(std::max<std::size_t>(64, request.size())));
    ASSERT_EQ(reply.error, 0u);
    EXPECT_EQ(reply.bytes, std::string(request.rbegin(), request.rend()));
  }
}

INSTANTIATE_TEST_SUITE_P(BufferModes, ReverseTest, ::testing::ValuesIn(kBufferModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandlerTest, AReplyBeyondTheCapacityIsRefusedToTheHandlerAndLeftAsItWas) {
  struct Seen {
    std::error_code tooLarge, tooLargeSize, exact;
    std::size_t sizeAfterRefusals = 99;
  };
  auto seen = std::make_shared<Seen>();
  Start([seen](ryipc::request_context& context) -> DWORD {
    const std::string bytes(context.reply_capacity() + 1, 'r');
    context.write_reply("ok");
    context.write_reply(bytes, seen->tooLarge);
    context.set_reply_size(bytes.size(), seen->tooLargeSize);
    seen->sizeAfterRefusals = context.reply_size();
    context.write_reply({bytes.data(), context.reply_capacity()}, seen->exact);
    return 0;
  });
  CClient client(pipe_);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  const CClient::Reply reply = client.Call(0x1, "x", 16);
  ASSERT_EQ(reply.error, 0u);
  EXPECT_EQ(reply.bytes, std::string(16, 'r'));  // exactly the capacity goes out
  EXPECT_EQ(seen->tooLarge, ryipc::make_error_code(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(seen->tooLargeSize, ryipc::make_error_code(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(seen->sizeAfterRefusals, 2u);
  EXPECT_FALSE(seen->exact);
}

// ---- statuses and exceptions --------------------------------------------

// What a handler does on a request for each code; code 0 echoes.
enum class Failure { kNone, kStdException, kNonStd, kBadAlloc, kAppError, kSystemError, kTooLarge };

struct StatusCase {
  const char* name;
  Failure failure;
  DWORD expected;  // the client's code
};
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const StatusCase kStatusCases[] = {
    {"StdExceptionIsHandlerException",   Failure::kStdException, ryipc::status_handler_exception},
    {"OtherThrowIsHandlerException",     Failure::kNonStd,       ryipc::status_handler_exception},
    {"BadAllocIsHandlerException",       Failure::kBadAlloc,     ryipc::status_handler_exception},
    {"ApplicationStatusErrorKeepsIt",    Failure::kAppError,     ryipc::application_status(7)},
    // A local code of the handler's own calls would read as the client's.
    {"SystemCodeErrorIsHandlerException", Failure::kSystemError, ryipc::status_handler_exception},
    {"RefusedReplyKeeps111",             Failure::kTooLarge,     ERROR_BUFFER_OVERFLOW},
};
// clang-format on

DWORD Fail(ryipc::request_context& context) {
  switch (static_cast<Failure>(context.code())) {
    case Failure::kNone: context.write_reply(context.request().text()); return 0;
    case Failure::kStdException: throw std::runtime_error("handler failed");
    case Failure::kNonStd: throw 42;
    case Failure::kBadAlloc: throw std::bad_alloc();
    case Failure::kAppError:
      throw ryipc::error(ryipc::make_error_code(ryipc::application_status(7)));
    case Failure::kSystemError: throw ryipc::error(ryipc::make_error_code(ERROR_INVALID_HANDLE));
    case Failure::kTooLarge: context.set_reply_size(context.reply_capacity() + 1); return 0;
  }
  return ERROR_INVALID_FUNCTION;
}

class StatusTest : public HandlerTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, TheClientGetsTheStatusAndTheConnectionServesOn) {
  Start(Fail);
  CClient client(pipe_);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const CClient::Reply failed = client.Call(static_cast<DWORD>(GetParam().failure), "x");
    EXPECT_EQ(failed.error, GetParam().expected);
    EXPECT_TRUE(failed.bytes.empty());
    const CClient::Reply echoed = client.Call(static_cast<DWORD>(Failure::kNone), "after");
    EXPECT_EQ(echoed.error, 0u);
    EXPECT_EQ(echoed.bytes, "after");
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandlerTest, AHandlersStatusDropsItsReplyBytes) {
  Start([](ryipc::request_context& context) -> DWORD {
    context.write_reply("not sent");
    return ryipc::application_status(3);
  });
  CClient client(pipe_);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  const CClient::Reply reply = client.Call(0x1, "x");
  EXPECT_EQ(reply.error, ryipc::application_status(3));
  EXPECT_TRUE(reply.bytes.empty());
}

// ---- privacy ---------------------------------------------------------

const ryipc::key kKey(std::array<unsigned char, ryipc::key::size_bytes>{
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee,
    0xff});

TEST_F(HandlerTest, AKeySetInTheOptionsIsOnEveryConnection) {
  Start(Echo, ryipc::server_options().privacy(kKey));
  CClient keyed(pipe_);
  ASSERT_TRUE(keyed.IsValid()) << ::GetLastError();
  ASSERT_TRUE(RyIpcSetClientPrivacy(keyed.Get(), kKey.data())) << ::GetLastError();
  const CClient::Reply reply = keyed.Call(0x1, "private");
  EXPECT_EQ(reply.error, 0u);
  EXPECT_EQ(reply.bytes, "private");
  // The reply of a keyed server is encrypted: a client without the key
  // refuses it.
  CClient plain(pipe_);
  ASSERT_TRUE(plain.IsValid()) << ::GetLastError();
  EXPECT_EQ(plain.Call(0x1, "x").error, static_cast<DWORD>(ERROR_NO_USER_SESSION_KEY));
}

// ---- requests the library refuses itself ---------------------------------

// A client spoils one call with its key; the handler's own 5 before it and
// a good call after it are the handler's, not refusals.
struct RefusalCase {
  const char* name;
  const BYTE* serverKey;  // null: none
  const BYTE* spoilKey;   // the client's key for the spoilt call; null: none
  DWORD expected;         // the spoilt call's code
  bool refused;           // by the library, before the handler
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

const ryipc::key kOtherKey(std::array<unsigned char, ryipc::key::size_bytes>{
    0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
    0x00});

const RefusalCase kRefusalCases[] = {
    {"KeyedOtherwise", kKey.data(), kOtherKey.data(), ERROR_CRC, true},
    {"KeyedAtTheClientOnly", nullptr, kKey.data(), ERROR_NO_USER_SESSION_KEY, true},
    // The handler answers; the client refuses the encrypted reply.
    {"KeyedAtTheServerOnly", kKey.data(), nullptr, ERROR_NO_USER_SESSION_KEY, false},
};

class RefusedRequestTest : public HandlerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedRequestTest, IsReportedOnItsConnectionWhichServesOn) {
  const RefusalCase& c = GetParam();
  servertest::EventLog events;
  auto handled = std::make_shared<std::atomic<int>>(0);
  ryipc::server_options options;
  options.on_connection(events.Observer());
  if (c.serverKey != nullptr) options.privacy(kKey);
  Start(
      [handled](ryipc::request_context& context) -> DWORD {
        ++*handled;
        return context.request().text() == "deny" ? ERROR_ACCESS_DENIED : Echo(context);
      },
      options);
  CClient client(pipe_);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  ASSERT_TRUE(RyIpcSetClientPrivacy(client.Get(), c.serverKey)) << ::GetLastError();
  EXPECT_EQ(client.Call(0x1, "deny").error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(RyIpcSetClientPrivacy(client.Get(), c.spoilKey)) << ::GetLastError();
  EXPECT_EQ(client.Call(0x1, "spoilt").error, c.expected);
  ASSERT_TRUE(RyIpcSetClientPrivacy(client.Get(), c.serverKey)) << ::GetLastError();
  EXPECT_EQ(client.Call(0x1, "again").bytes, "again");
  client.Close();
  ASSERT_TRUE(events.WaitForCount(1, ryipc::connection_event_kind::ended));

  EXPECT_EQ(*handled, c.refused ? 2 : 3);
  std::vector<servertest::EventLog::Event> refusals;
  for (const servertest::EventLog::Event& event : events.Events()) {
    if (event.kind == ryipc::connection_event_kind::request_refused) refusals.push_back(event);
    if (event.kind == ryipc::connection_event_kind::ended) {
      EXPECT_EQ(event.calls, 3u);
    }
  }
  ASSERT_EQ(refusals.size(), c.refused ? 1u : 0u);
  if (c.refused) {
    EXPECT_EQ(refusals[0].id, 1u);
    EXPECT_EQ(refusals[0].calls, 2u);  // the spoilt call was the second
    EXPECT_EQ(refusals[0].processId, ::GetCurrentProcessId());
    EXPECT_EQ(refusals[0].reason, ryipc::end_reason::none);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, RefusedRequestTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the caller's identity ------------------------------------------

// OneCall PIPE: connects to PIPE, makes one call with code 1 and keeps the
// connection until the test sets "finished".
RYIPC_PEER_MAIN(OneCall) {
  if (args.size() != 1) return 2;
  int failures = 0;
  const testsupport::ScopedEvent finished(testsupport::EventName(args[0], L"finished"));
  CClient client(args[0]);
  PEER_CHECK(client.IsValid());
  if (!client.IsValid()) return failures;
  PEER_CHECK(client.Call(0x1, "who").error == 0);
  PEER_CHECK(::WaitForSingleObject(finished.Get(), kActionTimeoutMs) == WAIT_OBJECT_0);
  return failures;
}

// IdentityTest has a child process make one call, and keeps what the
// handler saw of its caller.
class IdentityTest : public HandlerTest {
 protected:
  struct Seen {
    DWORD processId = 0, sessionId = 0;
    std::vector<BYTE> user;            // empty: has_user() was false
    std::atomic<bool> handled{false};  // set once the rest is
  };

  void CallFromAChild() {
    finished_ =
        std::make_unique<testsupport::ScopedEvent>(testsupport::EventName(pipe_, L"finished"));
    auto seen = seen_;
    Start([seen](ryipc::request_context& context) -> DWORD {
      const ryipc::client_identity& client = context.client();
      seen->processId = client.process_id();
      seen->sessionId = client.session_id();
      if (client.has_user()) {
        const BYTE* bytes = static_cast<const BYTE*>(client.user());
        seen->user.assign(bytes, bytes + ::GetLengthSid(client.user()));
      }
      seen->handled = true;
      return 0;
    });
    child_ = testsupport::SpawnPeer("OneCall", {pipe_});
    ASSERT_TRUE(child_.Started());
    ASSERT_TRUE(servertest::WaitUntil([&] { return seen_->handled || !child_.IsRunning(); }));
    ASSERT_TRUE(seen_->handled) << "the child ended without a call";
  }
  void TearDown() override {
    if (finished_) ::SetEvent(finished_->Get());
    if (child_.Started()) {
      EXPECT_EQ(child_.WaitForExit(), 0) << "the child's checks failed";
    }
    HandlerTest::TearDown();
  }

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::unique_ptr<testsupport::ScopedEvent> finished_;
  testsupport::Peer child_;
};

TEST_F(IdentityTest, AHandlerSeesTheCallersProcessAndSession) {
  CallFromAChild();
  EXPECT_EQ(seen_->processId, child_.Id());
  EXPECT_NE(seen_->processId, ::GetCurrentProcessId());
  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(child_.Id(), &session)) << ::GetLastError();
  EXPECT_EQ(seen_->sessionId, session);
}

TEST_F(IdentityTest, AHandlerSeesTheCallersUser) {
  SKIP_UNDER_WINE(
      "ImpersonateNamedPipeClient impersonates the server's own token, so the user read is the "
      "server's whoever the client is");
  CallFromAChild();
  const std::vector<BYTE> user = testsupport::ProcessUser(child_.Process());
  ASSERT_FALSE(user.empty()) << ::GetLastError();
  EXPECT_EQ(seen_->user, user);
}

// ---- the serving threads -------------------------------------------

// StackReserve is the reservation of the calling thread's stack: from its
// allocation's base to the top of the committed pages around a local.
std::size_t StackReserve() {
  MEMORY_BASIC_INFORMATION region{};
  ::VirtualQuery(&region, &region, sizeof region);
  const char* top = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  return static_cast<std::size_t>(top - static_cast<const char*>(region.AllocationBase));
}

// ImageDefaultReserve is the reservation of a thread made without a size.
std::size_t ImageDefaultReserve() {
  const auto* image = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  return static_cast<std::size_t>(nt->OptionalHeader.SizeOfStackReserve);
}

class StackTest : public HandlerTest {
 protected:
  // HandlersReserve is what a handler measures of its own thread's stack.
  std::size_t HandlersReserve() {
    Start([](ryipc::request_context& context) -> DWORD {
      const std::size_t reserve = StackReserve();
      context.write_reply({&reserve, sizeof reserve});
      return 0;
    });
    CClient client(pipe_);
    EXPECT_TRUE(client.IsValid()) << ::GetLastError();
    const CClient::Reply reply = client.Call(0x1, "");
    EXPECT_EQ(reply.error, 0u);
    std::size_t reserve = 0;
    if (reply.bytes.size() == sizeof reserve)
      std::memcpy(&reserve, reply.bytes.data(), sizeof reserve);
    return reserve;
  }
};

// Wine rounds every reservation up to 1 MiB, still half of the default
// 2 MiB: a thread made with the default shows here too.
TEST_F(StackTest, HandlersRunOnLessThanTheImagesDefaultStack) {
  const std::size_t reserve = HandlersReserve();
  ASSERT_NE(reserve, 0u);
  EXPECT_LT(reserve, ImageDefaultReserve());
}

TEST_F(StackTest, HandlersRunOnTheSmallStackReserved) {
  SKIP_UNDER_WINE("Wine reserves at least 1 MiB for every thread's stack");
  const std::size_t reserve = HandlersReserve();
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const std::size_t granularity = system.dwAllocationGranularity;
  EXPECT_LE(reserve, (128 * 1024 + granularity - 1) / granularity * granularity);
}

// ---- creation ---------------------------------------------------------

TEST(ServerCreateTest, RefusesWhatTheLibraryWouldIgnoreOrRefuse) {
  struct Case {
    const char* name;
    std::wstring pipe;
    DWORD pipeAccess;
    DWORD expected;
  };
  const std::wstring pipe = testsupport::UniquePipeName();
  const Case cases[] = {
      {"UnknownAccessBit", pipe, RYIPC_PIPE_ACCESS_NETWORK | 0x4, ERROR_INVALID_PARAMETER},
      {"CodeBitAsAccess", pipe, RYIPC_CODE_ACCESS_READ, ERROR_INVALID_PARAMETER},
      {"NameOutsideThePipes", L"..\\C:\\file", 0, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    const ryipc::server refused = ryipc::server::create(c.pipe, ec, nullptr, c.pipeAccess);
    EXPECT_EQ(ec, ryipc::make_error_code(c.expected));
    EXPECT_FALSE(refused.is_open());
    try {
      ryipc::server thrown(c.pipe, nullptr, c.pipeAccess);
      ADD_FAILURE() << "no throw";
    } catch (const ryipc::error& e) {
      EXPECT_EQ(e.win32(), c.expected);
    }
  }
}

TEST(ServerCreateTest, ANarrowNameServesTheWideClient) {
  const std::string pipe = testsupport::UniquePipeNameA();
  ryipc::server server(pipe);
  server.start(Echo);
  CClient client(std::wstring(pipe.begin(), pipe.end()));
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  EXPECT_EQ(client.Call(0x1, "narrow").bytes, "narrow");
  servertest::StopWithinBound(server);
}

}  // namespace
