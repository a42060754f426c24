// client_identity_test.cpp — RyIpcGetClientIdentity: the ids and the user
// of a client in another process, asked outside a handler and inside one
// on the handle it serves; the refusals; and a close racing the query.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ryipc.h"
#include "support/events.h"
#include "support/peers.h"
#include "support/pipe_names.h"
#include "support/pipe_pair.h"
#include "support/thread_token.h"
#include "support/timeouts.h"
#include "support/watchdog.h"
#include "support/well_known_sid.h"
#include "unique_handle.h"

namespace {

using testsupport::kActionTimeoutMs;
using testsupport::ScopedEvent;
using testsupport::ThreadTokenId;

using testsupport::ProcessUser;
using testsupport::SidBytes;

constexpr int kBadArguments = 90;
constexpr DWORD kRequestCode = 0x1D;

// Sized is an identity whose out fields hold a pattern, so that what the
// export leaves in them shows.
RyIpcClientIdentity Sized() {
  RyIpcClientIdentity identity;
  std::memset(&identity, 0xA5, sizeof identity);
  identity.size = sizeof identity;
  return identity;
}

bool OutFieldsZero(const RyIpcClientIdentity& identity) {
  RyIpcClientIdentity zero;
  std::memset(&zero, 0, sizeof zero);
  zero.size = identity.size;
  return std::memcmp(&zero, &identity, sizeof zero) == 0;
}

// HoldsUser: the flag, `user` at the start of userSid, zeros after it.
::testing::AssertionResult HoldsUser(const RyIpcClientIdentity& identity, const SidBytes& user) {
  if ((identity.flags & RYIPC_IDENTITY_USER) == 0) {
    return ::testing::AssertionFailure() << "RYIPC_IDENTITY_USER is clear";
  }
  SidBytes expected(user);
  expected.resize(RYIPC_MAX_SID_SIZE, 0);
  if (std::memcmp(identity.userSid, expected.data(), RYIPC_MAX_SID_SIZE) != 0) {
    return ::testing::AssertionFailure() << "userSid is not the user's SID followed by zeros";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult HoldsNoUser(const RyIpcClientIdentity& identity) {
  if ((identity.flags & RYIPC_IDENTITY_USER) != 0) {
    return ::testing::AssertionFailure() << "RYIPC_IDENTITY_USER is set";
  }
  const BYTE zeros[RYIPC_MAX_SID_SIZE] = {};
  if (std::memcmp(identity.userSid, zeros, sizeof zeros) != 0) {
    return ::testing::AssertionFailure() << "userSid holds bytes without the flag";
  }
  return ::testing::AssertionSuccess();
}

// PlatformImpersonatesBeforeAnyRead tells whether this system lets a
// server impersonate a client from whom it has read nothing yet (Windows
// refuses with 1368; Wine impersonates the server's own token).
bool PlatformImpersonatesBeforeAnyRead() {
  testsupport::PipePair pipes;
  if (!pipes.Open(testsupport::PipeIo::kSynchronous, testsupport::PipeIo::kSynchronous)) {
    return false;
  }
  if (!::ImpersonateNamedPipeClient(pipes.Server())) return false;
  ::RevertToSelf();
  return true;
}

// ---- the child ---------------------------------------------------------

// IdentityClient PIPE MODE: connects to PIPE; with MODE "call" makes one
// call first; then keeps the connection until the test sets "finished".
RYIPC_PEER_MAIN(IdentityClient) {
  if (args.size() != 2) return kBadArguments;
  int failures = 0;
  const ScopedEvent finished(testsupport::EventName(args[0], L"finished"));
  const ClientHandle client = RyIpcConnectEx(nullptr, args[0].c_str(), kActionTimeoutMs);
  PEER_CHECK(client != 0);
  if (client == 0) return failures;
  if (args[1] == L"call") {
    PEER_CHECK(RyIpcCall(client, kRequestCode, "x", 1, nullptr, 0, nullptr, finished.Get()));
  }
  PEER_CHECK(::WaitForSingleObject(finished.Get(), kActionTimeoutMs) == WAIT_OBJECT_0);
  PEER_CHECK(RyIpcCloseClient(client));
  return failures;
}

// ---- a client in another process ---------------------------------------

// ClientIdentityTest serves a pipe of its own to an IdentityClient child.
class ClientIdentityTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (finished_ != nullptr) ::SetEvent(finished_->Get());
    if (connection_ != 0) RyIpcCloseClient(connection_);
    if (server_ != nullptr) RyIpcCloseServer(server_);
  }

  // Start has the child connect (and, with `mode` "call", send its
  // request), accepts it, and learns who the child is from the system.
  void Start(const wchar_t* mode) {
    pipe_ = testsupport::UniquePipeName();
    finished_ = std::make_unique<ScopedEvent>(testsupport::EventName(pipe_, L"finished"));
    server_ = RyIpcCreateServerEx(pipe_.c_str(), nullptr, 0);
    ASSERT_NE(server_, nullptr) << ::GetLastError();
    child_ = testsupport::SpawnPeer("IdentityClient", {pipe_, mode});
    ASSERT_TRUE(child_.Started());
    {
      const testsupport::Watchdog watchdog(cancel_.Get());
      connection_ = RyIpcWaitForConnect(server_, cancel_.Get());
    }
    ASSERT_NE(connection_, 0u) << ::GetLastError();
    user_ = ProcessUser(child_.Process());
    ASSERT_FALSE(user_.empty()) << "the child's user: " << ::GetLastError();
    ASSERT_TRUE(::ProcessIdToSessionId(child_.Id(), &session_)) << ::GetLastError();
  }

  // Finish lets the child close and end; it must have found no fault.
  void Finish() {
    ::SetEvent(finished_->Get());
    EXPECT_EQ(child_.WaitForExit(), 0) << "the child's checks failed";
  }

  void ExpectTheChildsIds(const RyIpcClientIdentity& identity) const {
    EXPECT_EQ(identity.processId, child_.Id());
    EXPECT_EQ(identity.sessionId, session_);
    EXPECT_EQ(identity.flags & ~RYIPC_IDENTITY_USER, 0u) << "flags not defined";
  }

  std::wstring pipe_;
  std::unique_ptr<ScopedEvent> finished_;
  ScopedEvent cancel_;
  ServerHandle server_ = nullptr;
  testsupport::Peer child_;
  ClientHandle connection_ = 0;
  SidBytes user_;
  DWORD session_ = 0;
};

TEST_F(ClientIdentityTest, BeforeAnyRequestTheIdsAreTheChildsAndAUserOnlyAsItsOwn) {
  Start(L"idle");
  RyIpcClientIdentity identity = Sized();
  ASSERT_TRUE(RyIpcGetClientIdentity(connection_, &identity)) << ::GetLastError();
  ExpectTheChildsIds(identity);
  // Whether the system lets the server see the user yet is its own choice
  // (see the next test); what is reported must be the child's.
  if ((identity.flags & RYIPC_IDENTITY_USER) != 0) {
    EXPECT_TRUE(HoldsUser(identity, user_));
  } else {
    EXPECT_TRUE(HoldsNoUser(identity));
  }
  EXPECT_EQ(ThreadTokenId(), 0u) << "the thread was left impersonating";
  Finish();
}

TEST_F(ClientIdentityTest, BeforeAnyRequestTheUserIsUnknown) {
  if (PlatformImpersonatesBeforeAnyRead()) {
    GTEST_SKIP() << "this system lets a server impersonate a client it has read nothing from "
                    "(Wine impersonates the server's own token), so the refusal (1368) that "
                    "leaves the user unknown does not happen";
  }
  Start(L"idle");
  RyIpcClientIdentity identity = Sized();
  ASSERT_TRUE(RyIpcGetClientIdentity(connection_, &identity)) << ::GetLastError();
  ExpectTheChildsIds(identity);
  EXPECT_TRUE(HoldsNoUser(identity));
  Finish();
}

TEST_F(ClientIdentityTest, OnceTheChildHasEndedTheIdsItHadOrTheSystemsCode) {
  Start(L"idle");
  Finish();
  RyIpcClientIdentity identity = Sized();
  ::SetLastError(0xDEADBEEF);
  if (RyIpcGetClientIdentity(connection_, &identity)) {
    // What Wine does: the system keeps the ids of the client's end.
    ExpectTheChildsIds(identity);
  } else {
    const DWORD error = ::GetLastError();
    EXPECT_TRUE(error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA ||
                error == ERROR_BROKEN_PIPE)
        << error << " is not a code ryipc.h gives for a client that has gone";
    EXPECT_TRUE(OutFieldsZero(identity));
  }
}

// How the serving thread stands when the handler asks.
enum class OwnToken { kNone, kSelf, kAnonymous };

struct HandlerCase {
  const char* name;
  OwnToken ownToken;
};
void PrintTo(const HandlerCase& c, std::ostream* out) { *out << c.name; }

const HandlerCase kHandlerCases[] = {
    {"NoOwnToken", OwnToken::kNone},
    {"ImpersonatingItself", OwnToken::kSelf},
    // Another user than the client's: a query that read the thread's own
    // token instead of the client's would report it.
    {"ImpersonatingTheAnonymousLogon", OwnToken::kAnonymous},
};

// Asked is what the handler saw when it asked about its own client.
struct Asked {
  ClientHandle connection = 0;
  BOOL ok = FALSE;
  DWORD error = 0;
  RyIpcClientIdentity identity{};
  ULONGLONG tokenBefore = 1;
  ULONGLONG tokenAfter = 2;
};

DWORD WINAPI AskingHandler(void* context, DWORD, const void*, DWORD, void*, DWORD, DWORD*) {
  auto& asked = *static_cast<Asked*>(context);
  asked.identity = Sized();
  asked.tokenBefore = ThreadTokenId();
  asked.ok = RyIpcGetClientIdentity(asked.connection, &asked.identity);
  asked.error = asked.ok ? 0 : ::GetLastError();
  asked.tokenAfter = ThreadTokenId();
  return 0;
}

class HandlerIdentityTest : public ClientIdentityTest,
                            public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(HandlerIdentityTest, TheHandlerSeesTheChildAndKeepsItsThreadsToken) {
  switch (GetParam().ownToken) {
    case OwnToken::kNone: break;
    case OwnToken::kSelf:
      ASSERT_TRUE(::ImpersonateSelf(SecurityImpersonation)) << ::GetLastError();
      break;
    case OwnToken::kAnonymous:
      if (!::ImpersonateAnonymousToken(::GetCurrentThread())) {
        GTEST_SKIP() << "this system cannot impersonate the anonymous logon "
                        "(ImpersonateAnonymousToken fails with "
                     << ::GetLastError() << "), so no serving thread runs as another user";
      }
      break;
  }
  const ULONGLONG own = ThreadTokenId();
  Start(L"call");
  Asked asked;
  asked.connection = connection_;
  BOOL served = FALSE;
  {
    const testsupport::Watchdog watchdog(cancel_.Get());
    served = RyIpcInvoke(connection_, &asked, AskingHandler, cancel_.Get());
  }
  const DWORD serveError = ::GetLastError();
  const ULONGLONG after = ThreadTokenId();
  ::RevertToSelf();

  ASSERT_TRUE(served) << serveError;
  ASSERT_TRUE(asked.ok) << "from the handler, on the handle it serves: " << asked.error;
  ExpectTheChildsIds(asked.identity);
  // A request has been read, so every system lets the server impersonate.
  EXPECT_TRUE(HoldsUser(asked.identity, user_));
  EXPECT_EQ(asked.tokenBefore, own);
  EXPECT_EQ(asked.tokenAfter, own) << "the query left the thread with another identity";
  EXPECT_EQ(after, own);
  Finish();
}

INSTANTIATE_TEST_SUITE_P(Cases, HandlerIdentityTest, ::testing::ValuesIn(kHandlerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- refusals, with both ends in this process --------------------------

// A handle whose index lies beyond any table a test process builds.
constexpr ClientHandle kUnissuedHandle = 0xFFFF8000u;

class LocalIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring name = testsupport::UniquePipeName();
    server_ = RyIpcCreateServerEx(name.c_str(), nullptr, 0);
    ASSERT_NE(server_, nullptr) << ::GetLastError();
    client_ = RyIpcConnectEx(nullptr, name.c_str(), 1);
    ASSERT_NE(client_, 0u) << ::GetLastError();
    connection_ = RyIpcWaitForConnect(server_, nullptr);
    ASSERT_NE(connection_, 0u) << ::GetLastError();
    const ClientHandle second = RyIpcConnectEx(nullptr, name.c_str(), 1);
    ASSERT_NE(second, 0u) << ::GetLastError();
    closed_ = RyIpcWaitForConnect(server_, nullptr);
    ASSERT_NE(closed_, 0u) << ::GetLastError();
    EXPECT_TRUE(RyIpcCloseClient(second));
    EXPECT_TRUE(RyIpcCloseClient(closed_));
  }
  void TearDown() override {
    if (connection_ != 0) RyIpcCloseClient(connection_);
    if (client_ != 0) RyIpcCloseClient(client_);
    if (server_ != nullptr) RyIpcCloseServer(server_);
  }

  ServerHandle server_ = nullptr;
  ClientHandle client_ = 0;
  ClientHandle connection_ = 0;  // its client is client_
  ClientHandle closed_ = 0;      // a server-side connection, closed
};

// The caller's block: the struct, and bytes after it that no call writes.
struct Block {
  RyIpcClientIdentity identity;
  BYTE after[16];
};

enum class Target { kZero, kUnissued, kClosed, kClientSide, kServerSide };

struct RefusalCase {
  const char* name;
  Target target;
  bool nullIdentity;
  DWORD size;  // identity->size
  DWORD error;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

constexpr DWORD kSize = sizeof(RyIpcClientIdentity);

// clang-format off
const RefusalCase kRefusalCases[] = {
    {"NullIdentity",              Target::kServerSide, true,  kSize,     ERROR_INVALID_PARAMETER},
    {"NullIdentityAndZeroHandle", Target::kZero,       true,  kSize,     ERROR_INVALID_PARAMETER},
    {"SizeZero",                  Target::kServerSide, false, 0,         ERROR_INVALID_PARAMETER},
    {"SizeOneShort",              Target::kServerSide, false, kSize - 1, ERROR_INVALID_PARAMETER},
    {"SizeOneShortAndZeroHandle", Target::kZero,       false, kSize - 1, ERROR_INVALID_PARAMETER},
    {"ZeroHandle",                Target::kZero,       false, kSize,     ERROR_INVALID_HANDLE},
    {"UnissuedHandle",            Target::kUnissued,   false, kSize,     ERROR_INVALID_HANDLE},
    {"ClosedHandle",              Target::kClosed,     false, kSize,     ERROR_INVALID_HANDLE},
    {"ClientSideHandle",          Target::kClientSide, false, kSize,     ERROR_INVALID_HANDLE},
    {"ClientSideHandleLargeSize", Target::kClientSide, false, kSize + 16, ERROR_INVALID_HANDLE},
};
// clang-format on

class IdentityRefusalTest : public LocalIdentityTest,
                            public ::testing::WithParamInterface<RefusalCase> {
 protected:
  ClientHandle HandleOf(Target target) const {
    switch (target) {
      case Target::kZero: return 0;
      case Target::kUnissued: return kUnissuedHandle;
      case Target::kClosed: return closed_;
      case Target::kClientSide: return client_;
      case Target::kServerSide: return connection_;
    }
    return 0;
  }
};

TEST_P(IdentityRefusalTest, FailsWithItsCodeAndWritesOnlyZeros) {
  const RefusalCase& c = GetParam();
  Block block;
  std::memset(&block, 0xA5, sizeof block);
  block.identity.size = c.size;
  const Block before = block;
  ::SetLastError(0xDEADBEEF);
  EXPECT_FALSE(
      RyIpcGetClientIdentity(HandleOf(c.target), c.nullIdentity ? nullptr : &block.identity));
  EXPECT_EQ(::GetLastError(), c.error);
  if (c.error == ERROR_INVALID_PARAMETER) {
    EXPECT_EQ(std::memcmp(&block, &before, sizeof block), 0) << "a refused struct was written";
  } else {
    EXPECT_EQ(block.identity.size, c.size);
    EXPECT_TRUE(OutFieldsZero(block.identity)) << "the out fields of a failure are not zeroed";
    EXPECT_EQ(std::memcmp(block.after, before.after, sizeof block.after), 0)
        << "bytes after sizeof(RyIpcClientIdentity) were written";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentityRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalIdentityTest, ALargerSizeIsAcceptedAndOnlyTheKnownFieldsAreWritten) {
  Block block;
  std::memset(&block, 0xA5, sizeof block);
  block.identity.size = sizeof block;
  ASSERT_TRUE(RyIpcGetClientIdentity(connection_, &block.identity)) << ::GetLastError();
  EXPECT_EQ(block.identity.size, sizeof block);
  EXPECT_EQ(block.identity.processId, ::GetCurrentProcessId());
  for (const BYTE byte : block.after) EXPECT_EQ(byte, 0xA5);
}

TEST_F(LocalIdentityTest, AClientThatHasGoneGivesTheIdsItHadOrTheSystemsCode) {
  ASSERT_TRUE(RyIpcCloseClient(std::exchange(client_, 0)));
  RyIpcClientIdentity identity = Sized();
  ::SetLastError(0xDEADBEEF);
  if (RyIpcGetClientIdentity(connection_, &identity)) {
    // What Wine does: the system keeps the ids of the client's end.
    EXPECT_EQ(identity.processId, ::GetCurrentProcessId());
    DWORD session = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    EXPECT_EQ(identity.sessionId, session);
  } else {
    const DWORD error = ::GetLastError();
    EXPECT_TRUE(error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA ||
                error == ERROR_BROKEN_PIPE)
        << error << " is not a code ryipc.h gives for a client that has gone";
    EXPECT_TRUE(OutFieldsZero(identity));
  }
}

// ---- a close racing the query ------------------------------------------

// One thread asks again and again while another closes the handle: every
// answer before the close is right, and the asking ends with 6 and zeros.
TEST(IdentityCloseRaceTest, ACloseDuringQueriesEndsThemWith6AndNothingElse) {
  const std::wstring name = testsupport::UniquePipeName();
  const ServerHandle server = RyIpcCreateServerEx(name.c_str(), nullptr, 0);
  ASSERT_NE(server, nullptr) << ::GetLastError();
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const ClientHandle client = RyIpcConnectEx(nullptr, name.c_str(), kActionTimeoutMs);
    ASSERT_NE(client, 0u) << ::GetLastError();
    const ClientHandle connection = RyIpcWaitForConnect(server, nullptr);
    ASSERT_NE(connection, 0u) << ::GetLastError();
    std::atomic<bool> answered{false};
    int wrongAnswers = 0;
    DWORD lastError = 0;
    bool lastZeroed = false;
    std::thread asking([&] {
      for (;;) {
        RyIpcClientIdentity identity = Sized();
        if (!RyIpcGetClientIdentity(connection, &identity)) {
          lastError = ::GetLastError();
          lastZeroed = OutFieldsZero(identity);
          return;
        }
        if (identity.processId != ::GetCurrentProcessId()) ++wrongAnswers;
        answered = true;
      }
    });
    // Alternate rounds close at once, or once a query has been answered.
    if (round % 2 == 1) {
      while (!answered) std::this_thread::yield();
    }
    EXPECT_TRUE(RyIpcCloseClient(connection));
    asking.join();
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(lastZeroed);
    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_TRUE(RyIpcCloseClient(client));
    if (::testing::Test::HasFailure()) break;
  }
  RyIpcCloseServer(server);
}

}  // namespace
