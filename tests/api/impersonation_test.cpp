// impersonation_test.cpp — a server thread's own identity across requests
// whose code asks for the access check: a thread that impersonated itself
// before RyIpcInvoke runs its handler and goes on with that token, and a
// thread that had none has none after.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ryipc.h"
#include "support/events.h"
#include "support/pipe_names.h"
#include "support/thread_token.h"

namespace {

using testsupport::ScopedEvent;
using testsupport::ThreadTokenId;

// The handler notes the token its thread runs with.
DWORD WINAPI NoteToken(void* context, DWORD, const void*, DWORD, void*, DWORD, DWORD*) {
  *static_cast<ULONGLONG*>(context) = ThreadTokenId();
  return 0;
}

struct IdentityCase {
  const char* name;
  // When false, the serving thread starts with no token of its own, so 0 is the id expected
  // throughout.
  bool impersonateSelfFirst;
  // The access flags ask for the check; a code with neither, such as 0x3, shows that the plain
  // path leaves the token alone too.
  DWORD code;
};
void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const IdentityCase kIdentityCases[] = {
    {"OwnTokenRead",        true,  RYIPC_CODE_ACCESS_READ | 0x1},
    {"OwnTokenReadWrite",   true,  RYIPC_CODE_ACCESS_READ | RYIPC_CODE_ACCESS_WRITE | 0x2},
    {"OwnTokenUnchecked",   true,  0x3},
    {"NoTokenRead",         false, RYIPC_CODE_ACCESS_READ | 0x4},
    {"NoTokenWrite",        false, RYIPC_CODE_ACCESS_WRITE | 0x5},
};
// clang-format on

class ServerThreadIdentityTest : public ::testing::TestWithParam<IdentityCase> {
 protected:
  // One thread does all three steps, so the client has to connect before the wait:
  // RyIpcWaitForConnect gets no cancel event here and would block with nobody connecting.
  void SetUp() override {
    const std::wstring name = testsupport::UniquePipeName();
    server_ = RyIpcCreateServerEx(name.c_str(), nullptr, 0);
    ASSERT_NE(server_, nullptr) << ::GetLastError();
    client_ = RyIpcConnectEx(nullptr, name.c_str(), 1);
    ASSERT_NE(client_, 0u) << ::GetLastError();
    connection_ = RyIpcWaitForConnect(server_, nullptr);
    ASSERT_NE(connection_, 0u) << ::GetLastError();
  }
  // Runs even when an ASSERT cut SetUp short; handles not yet opened are still 0 or null and are
  // skipped.
  void TearDown() override {
    if (connection_ != 0) RyIpcCloseClient(connection_);
    if (client_ != 0) RyIpcCloseClient(client_);
    if (server_ != nullptr) RyIpcCloseServer(server_);
  }

  ServerHandle server_ = nullptr;
  ClientHandle client_ = 0;
  ClientHandle connection_ = 0;
};

TEST_P(ServerThreadIdentityTest, HandlerAndWhatFollowsRunWithTheThreadsOwnToken) {
  const IdentityCase& c = GetParam();
  // Each side waits with the other side's failure event as its cancel event, so one failing end
  // releases the other instead of hanging the call or the join.
  ScopedEvent invokeFailed;
  ScopedEvent callFailed;
  BOOL served = FALSE;
  DWORD serveError = 0;
  // The 1s differ from the 0 of a thread without a token: in NoTokenRead, a handler that never ran
  // leaves inHandler at 1, which does not match own at 0.
  ULONGLONG own = 0, inHandler = 1, after = 1;
  std::thread serving([&] {
    if (c.impersonateSelfFirst) {
      // A failure here is not fatal, so the thread still serves the request the client is waiting
      // on.
      if (!::ImpersonateSelf(SecurityImpersonation)) {
        ADD_FAILURE() << "ImpersonateSelf: " << ::GetLastError();
      }
      own = ThreadTokenId();
    }
    served = RyIpcInvoke(connection_, &inHandler, NoteToken, callFailed.Get());
    // Read before ThreadTokenId and SetEvent, whose own API calls could overwrite the last error.
    serveError = ::GetLastError();
    after = ThreadTokenId();
    if (!served) ::SetEvent(invokeFailed.Get());
    ::RevertToSelf();
  });
  const BOOL called = RyIpcCall(client_, c.code, "x", 1, nullptr, 0, nullptr, invokeFailed.Get());
  const DWORD callError = ::GetLastError();
  if (!called) ::SetEvent(callFailed.Get());
  // The join also makes the thread's plain variables readable here without a lock.
  serving.join();

  ASSERT_TRUE(served) << "RyIpcInvoke failed with " << serveError;
  EXPECT_TRUE(called) << "RyIpcCall failed with " << callError;
  if (c.impersonateSelfFirst) {
    EXPECT_NE(own, 0u) << "no token to begin with";
  }
  // Client and server share one process and account, so comparing token ids, not users, is what
  // reveals a swapped token.
  EXPECT_EQ(inHandler, own) << "the handler ran with another identity than the thread's own";
  EXPECT_EQ(after, own) << "RyIpcInvoke left the thread with another identity";
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ServerThreadIdentityTest, ::testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
