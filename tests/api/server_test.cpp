// server_test.cpp — servers through the DLL: creating one, accepting clients
// that came early, late, or came and went, cancelling the wait, closing the
// server while its connections live on, and the DACL that clients see.
#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ryipc.h"
#include "support/events.h"
#include "support/handle_census.h"
#include "support/pipe_client.h"
#include "support/pipe_names.h"
#include "support/timeouts.h"
#include "support/watchdog.h"
#include "unique_handle.h"

namespace {

using testsupport::kActionTimeoutMs;
using testsupport::ScopedEvent;
using testsupport::Watchdog;

using testsupport::PipePath;
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Echo answers every request with its own bytes, cut to the reply capacity.
DWORD WINAPI Echo(void*, DWORD, const void* request, DWORD requestSize, void* reply,
                  DWORD replyCapacity, DWORD* replySize) {
  const DWORD size = std::min(requestSize, replyCapacity);
  if (size != 0) std::memmove(reply, request, size);
  *replySize = size;
  return 0;
}

// ExpectServes makes one call of `client` that `connection` serves on a
// thread of its own, and checks that the echo came back. Whichever side
// fails first ends the other side's wait, so a fault cannot hang the test.
void ExpectServes(ClientHandle connection, ClientHandle client, DWORD code,
                  const std::string& text) {
  ScopedEvent invokeFailed;
  ScopedEvent callFailed;
  BOOL served = FALSE;
  DWORD serveError = 0;
  std::thread server([&] {
    served = RyIpcInvoke(connection, nullptr, Echo, callFailed.Get());
    if (!served) {
      serveError = ::GetLastError();
      ::SetEvent(invokeFailed.Get());
    }
  });
  char reply[64] = {};
  DWORD replySize = 0;
  const BOOL called = RyIpcCall(client, code, text.data(), static_cast<DWORD>(text.size()), reply,
                                sizeof reply, &replySize, invokeFailed.Get());
  const DWORD callError = called ? 0 : ::GetLastError();
  if (!called) ::SetEvent(callFailed.Get());
  server.join();
  EXPECT_TRUE(served) << "RyIpcInvoke failed with " << serveError;
  EXPECT_TRUE(called) << "RyIpcCall failed with " << callError;
  EXPECT_EQ(std::string(reply, replySize), text);
}

// ServerTest gives every test its own pipe name, and closes what the test
// left open.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { name_ = testsupport::UniquePipeName(); }
  void TearDown() override {
    for (const ClientHandle handle : handles_) RyIpcCloseClient(handle);
    if (server_ != nullptr) RyIpcCloseServer(server_);
  }

  ServerHandle CreateServer() {
    server_ = RyIpcCreateServerEx(name_.c_str(), nullptr, 0);
    EXPECT_NE(server_, nullptr) << ::GetLastError();
    return server_;
  }
  // Connect opens a client connection without waiting for a free instance.
  ClientHandle Connect(DWORD timeout = 1) {
    const ClientHandle client = RyIpcConnectEx(nullptr, name_.c_str(), timeout);
    EXPECT_NE(client, 0u) << "connect failed with " << ::GetLastError();
    Keep(client);
    return client;
  }
  // Accept is RyIpcWaitForConnect, keeping the handle for TearDown and the
  // error in error_.
  ClientHandle Accept(HANDLE cancelEvent) {
    ::SetLastError(ERROR_SUCCESS);
    const ClientHandle connection = RyIpcWaitForConnect(server_, cancelEvent);
    error_ = connection != 0 ? ERROR_SUCCESS : ::GetLastError();
    Keep(connection);
    return connection;
  }
  // AcceptWhileAClientConnects waits for a client that another thread
  // connects once the wait has started (the Sleep only orders the two;
  // nothing depends on it). The client's handle goes to lateClient_.
  ClientHandle AcceptWhileAClientConnects(HANDLE cancelEvent) {
    lateClient_ = 0;
    std::thread connector([this] {
      ::Sleep(100);
      // Waits for a free instance, should the server not listen yet.
      lateClient_ = RyIpcConnectEx(nullptr, name_.c_str(), kActionTimeoutMs);
    });
    ClientHandle connection = 0;
    if (cancelEvent != nullptr) {
      const Watchdog watchdog(cancelEvent);
      connection = Accept(cancelEvent);
    } else {
      connection = Accept(nullptr);
    }
    connector.join();
    Keep(lateClient_);
    EXPECT_NE(lateClient_, 0u) << "the late client could not connect";
    return connection;
  }
  // CloseServer closes the server, which TearDown then leaves alone.
  BOOL CloseServer() {
    const BOOL closed = RyIpcCloseServer(server_);
    server_ = nullptr;
    return closed;
  }
  void Keep(ClientHandle handle) {
    if (handle != 0) handles_.push_back(handle);
  }

  std::wstring name_;
  ServerHandle server_ = nullptr;
  std::vector<ClientHandle> handles_;
  ClientHandle lateClient_ = 0;
  DWORD error_ = ERROR_SUCCESS;
};

// ---- creation -----------------------------------------------------------

struct CreateForm {
  const char* name;
  ServerHandle (*create)(const std::wstring& pipeName);
  // What the system's own CreateNamedPipe of the same form reports.
  DWORD (*systemError)(const std::wstring& pipeName);
};
void PrintTo(const CreateForm& form, std::ostream* out) { *out << form.name; }

template <typename Create>
DWORD ErrorOfCreation(Create create) {
  const ryipc::UniqueHandle pipe(create());
  return pipe.IsValid() ? ERROR_SUCCESS : ::GetLastError();
}

const CreateForm kCreateForms[] = {
    {"Narrow", [](const std::wstring& name) { return RyIpcCreateServer(Narrow(name).c_str()); },
     [](const std::wstring& name) {
       return ErrorOfCreation([&] {
         return ::CreateNamedPipeA(Narrow(PipePath(name)).c_str(),
                                   PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_MESSAGE,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 5000, nullptr);
       });
     }},
    {"Wide", [](const std::wstring& name) { return RyIpcCreateServerEx(name.c_str(), nullptr, 0); },
     [](const std::wstring& name) {
       return ErrorOfCreation([&] {
         return ::CreateNamedPipeW(PipePath(name).c_str(),
                                   PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_MESSAGE,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 5000, nullptr);
       });
     }},
};

class CreateFormTest : public ServerTest, public ::testing::WithParamInterface<CreateForm> {};

TEST_P(CreateFormTest, ClientThatOpenedBeforeTheFirstWaitIsAcceptedAtOnce) {
  server_ = GetParam().create(name_);
  ASSERT_NE(server_, nullptr) << ::GetLastError();
  const ClientHandle client = Connect();
  ASSERT_NE(client, 0u);
  // A wait that had to wait would end at once with 995.
  ScopedEvent cancel;
  ::SetEvent(cancel.Get());
  const ClientHandle connection = Accept(cancel.Get());
  ASSERT_NE(connection, 0u) << error_;
  ExpectServes(connection, client, 1, "early");
}

TEST_P(CreateFormTest, NameTheSystemRefusesFailsWithItsCodeAndLeavesNoHandleOpen) {
  // Longer than the 256 characters a pipe path may have, but inside the
  // pipe namespace: the system's refusal, not the library's.
  const std::wstring tooLong(300, L'x');
  const DWORD systemError = GetParam().systemError(tooLong);
  if (systemError == ERROR_SUCCESS) GTEST_SKIP() << "this system accepts a 300-character name";
  // The first creation may open handles that the system keeps for later
  // ones; only a second one shows what a creation leaves behind.
  EXPECT_EQ(GetParam().create(tooLong), nullptr);
  const int before = testsupport::CountOpenHandles();
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetParam().create(tooLong), nullptr);
  EXPECT_EQ(::GetLastError(), systemError);
  EXPECT_EQ(testsupport::CountOpenHandles(), before);
}

// A server's name is held to the pipe namespace as a client's is, by the
// library itself: whether CreateNamedPipe refuses every such path is the
// system's affair, and "..\\C:\\f" must never be made into a file.
TEST_P(CreateFormTest, NameThatLeavesThePipeNamespaceIsRefusedWith123) {
  const wchar_t* const kLeaving[] = {L"..\\x",     L"a\\..\\..\\x", L"x/../../y",
                                     L"..\\C:\\f", L"...",          L"a\\.. \\b"};
  // The library's first refusal opens what the C++ runtime keeps for every
  // later one; only later ones show what a refusal leaves behind.
  EXPECT_EQ(GetParam().create(kLeaving[0]), nullptr);
  for (const wchar_t* leaving : kLeaving) {
    SCOPED_TRACE(Narrow(leaving));
    const int before = testsupport::CountOpenHandles();
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetParam().create(leaving), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(testsupport::CountOpenHandles(), before);
  }
  // ".." that stays inside still names a pipe, which a client reaches by
  // the same name.
  const std::wstring inside = L"a\\..\\" + name_;
  server_ = GetParam().create(inside);
  ASSERT_NE(server_, nullptr) << ::GetLastError();
  const ClientHandle client = RyIpcConnectEx(nullptr, name_.c_str(), 2000);
  ASSERT_NE(client, 0u) << ::GetLastError();
  EXPECT_TRUE(RyIpcCloseClient(client));
}

INSTANTIATE_TEST_SUITE_P(Forms, CreateFormTest, ::testing::ValuesIn(kCreateForms),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- accepting ----------------------------------------------------------

TEST_F(ServerTest, ClientThatConnectedBeforeTheNextWaitIsAcceptedAtOnce) {
  ASSERT_NE(CreateServer(), nullptr);
  const ClientHandle first = Connect();
  ScopedEvent cancel;
  ::SetEvent(cancel.Get());  // as above: only a wait that waits would end
  const ClientHandle firstConnection = Accept(cancel.Get());
  ASSERT_NE(firstConnection, 0u) << error_;
  // The accept left a fresh instance listening for this one.
  const ClientHandle second = Connect();
  ASSERT_NE(second, 0u);
  const ClientHandle secondConnection = Accept(cancel.Get());
  ASSERT_NE(secondConnection, 0u) << error_;
  ExpectServes(secondConnection, second, 1, "second");
  ExpectServes(firstConnection, first, 1, "first");
}

TEST_F(ServerTest, SignalledCancelEventEndsOnlyAWaitThatHasToWait) {
  ASSERT_NE(CreateServer(), nullptr);
  ScopedEvent cancel;
  ::SetEvent(cancel.Get());
  EXPECT_EQ(Accept(cancel.Get()), 0u);
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // Still signalled: a client that has connected is accepted all the same.
  const ClientHandle client = Connect();
  const ClientHandle connection = Accept(cancel.Get());
  ASSERT_NE(connection, 0u) << error_;
  ExpectServes(connection, client, 1, "accepted");
  EXPECT_TRUE(cancel.IsSet()) << "the library never resets the caller's event";
}

TEST_F(ServerTest, WaitWithoutCancelEventLastsUntilAClientConnects) {
  ASSERT_NE(CreateServer(), nullptr);
  const ClientHandle connection = AcceptWhileAClientConnects(nullptr);
  ASSERT_NE(connection, 0u) << error_;
  ExpectServes(connection, lateClient_, 1, "late");
}

TEST_F(ServerTest, ClientThatCameAndWentBeforeTheWaitDoesNotEndIt) {
  ASSERT_NE(CreateServer(), nullptr);
  ryipc::UniqueHandle gone = testsupport::OpenClient(name_);
  ASSERT_NE(gone.Get(), INVALID_HANDLE_VALUE) << ::GetLastError();
  gone.Reset();
  // The same call drops the closed client and accepts the next one.
  ScopedEvent cancel;
  const ClientHandle connection = AcceptWhileAClientConnects(cancel.Get());
  ASSERT_NE(connection, 0u) << error_;
  ExpectServes(connection, lateClient_, 1, "next");
}

// Each case cancels a wait, after which the server must accept as before.
struct CancelCase {
  const char* name;
  bool clientCameAndWent;  // a client opened and closed the pipe before the wait
  bool signalledBefore;    // else the cancel comes while the wait waits
};
void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class CancelledWaitTest : public ServerTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledWaitTest, EndsWith995AndTheNextWaitAcceptsTheNextClient) {
  ASSERT_NE(CreateServer(), nullptr);
  if (GetParam().clientCameAndWent) {
    ryipc::UniqueHandle gone = testsupport::OpenClient(name_);
    ASSERT_NE(gone.Get(), INVALID_HANDLE_VALUE) << ::GetLastError();
    gone.Reset();
  }
  {
    ScopedEvent cancel;
    if (GetParam().signalledBefore) ::SetEvent(cancel.Get());
    std::thread canceller([&] {
      ::Sleep(100);  // lets the wait start first; the result is 995 either way
      ::SetEvent(cancel.Get());
    });
    EXPECT_EQ(Accept(cancel.Get()), 0u);
    EXPECT_EQ(error_, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    canceller.join();
  }
  ScopedEvent fresh;
  const ClientHandle connection = AcceptWhileAClientConnects(fresh.Get());
  ASSERT_NE(connection, 0u) << error_;
  ExpectServes(connection, lateClient_, 1, "after the cancel");
}

const CancelCase kCancelCases[] = {
    {"CancelWhileWaiting", false, false},
    {"ClientCameAndWentThenCancelWhileWaiting", true, false},
    {"ClientCameAndWentCancelAlreadySignalled", true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CancelledWaitTest, ::testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- closing ------------------------------------------------------------

TEST_F(ServerTest, ClosedServersConnectionsServeOnUntilTheLastIsClosed) {
  const ServerHandle server = CreateServer();
  ASSERT_NE(server, nullptr);
  const ClientHandle first = Connect();
  const ClientHandle firstConnection = Accept(nullptr);
  ASSERT_NE(firstConnection, 0u) << error_;
  const ClientHandle second = Connect();
  const ClientHandle secondConnection = Accept(nullptr);
  ASSERT_NE(secondConnection, 0u) << error_;

  EXPECT_TRUE(CloseServer());
  // Every code, those that ask for the access check included, is served
  // against the security that the closed server's record still holds.
  for (const DWORD code : {0x1u, RYIPC_CODE_ACCESS_READ, RYIPC_CODE_ACCESS_WRITE,
                           RYIPC_CODE_ACCESS_READ | RYIPC_CODE_ACCESS_WRITE | 0x42u}) {
    SCOPED_TRACE(::testing::Message() << "code " << std::hex << code);
    ExpectServes(firstConnection, first, code, "first");
    ExpectServes(secondConnection, second, code, "second");
  }

  // Closed, but held by both connections, then by the second alone.
  for (const ClientHandle closing : {firstConnection, secondConnection}) {
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(RyIpcCloseServer(server));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(RyIpcWaitForConnect(server, nullptr), 0u);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    if (closing == secondConnection) ExpectServes(secondConnection, second, 1, "still");
    EXPECT_TRUE(RyIpcCloseClient(closing));
  }
  EXPECT_TRUE(RyIpcCloseClient(first));
  EXPECT_TRUE(RyIpcCloseClient(second));
  handles_.clear();
}

TEST_F(ServerTest, ClosedServerWithoutConnectionsFreesItsName) {
  ASSERT_NE(CreateServer(), nullptr);
  EXPECT_TRUE(CloseServer());
  EXPECT_EQ(RyIpcConnectEx(nullptr, name_.c_str(), 1), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  ASSERT_NE(CreateServer(), nullptr) << "a new server of the same name";
  const ClientHandle client = Connect();
  const ClientHandle connection = Accept(nullptr);
  ASSERT_NE(connection, 0u) << error_;
  ExpectServes(connection, client, 1, "again");
}

// Values that are no open server: the library must refuse them before it
// follows them, however much the memory behind them looks like a server.
TEST_F(ServerTest, ValuesThatAreNoOpenServerAreRefusedWith6) {
  ScopedEvent ownEvent;
  ScopedEvent signalled;  // ends at once any wait that should not have begun
  ::SetEvent(signalled.Get());
  // Memory of this test, every word the value of one of its live handles:
  // a library that took it for a server record would close that handle.
  HANDLE lookalike[16];
  std::fill(std::begin(lookalike), std::end(lookalike), ownEvent.Get());

  ASSERT_NE(CreateServer(), nullptr);
  const ServerHandle closed = server_;
  ASSERT_TRUE(CloseServer());  // nothing holds it: the record is gone

  struct Case {
    const char* name;
    ServerHandle value;
  };
  const Case kCases[] = {
      {"Closed", closed},
      {"NeverIssuedSmallValue", reinterpret_cast<ServerHandle>(static_cast<UINT_PTR>(1))},
      {"NeverIssuedLookalike", reinterpret_cast<ServerHandle>(lookalike)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(RyIpcWaitForConnect(c.value, signalled.Get()), 0u);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(RyIpcCloseServer(c.value));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(ownEvent.Get(), &flags)) << "the test's own handle was closed";
  for (const HANDLE word : lookalike) EXPECT_EQ(word, ownEvent.Get());

  // A NULL server keeps its own code.
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(RyIpcWaitForConnect(nullptr, nullptr), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(RyIpcCloseServer(nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ---- handles -------------------------------------------------------------

// ServeOnce is the body of a system thread that serves one echo call on the
// connection it is given. The C++ runtime's threads are not used for it:
// the runtime keeps handles it opens the first time one of its threads
// calls it, which would blur the handle count.
struct ServeOnce {
  ClientHandle connection;
  BOOL served = FALSE;
  DWORD error = 0;
  static DWORD WINAPI Run(void* self) {
    auto& serve = *static_cast<ServeOnce*>(self);
    serve.served = RyIpcInvoke(serve.connection, nullptr, Echo, nullptr);
    serve.error = serve.served ? 0 : ::GetLastError();
    return 0;
  }
};

// Connects a client, accepts it, makes `calls` echo calls and closes both
// ends; `countsAfterCalls` gets the process's handle count after each call.
void ConnectCallAndClose(ServerHandle server, const std::wstring& name, int calls,
                         std::vector<int>& countsAfterCalls) {
  const ClientHandle client = RyIpcConnectEx(nullptr, name.c_str(), 1);
  ASSERT_NE(client, 0u) << "connect failed with " << ::GetLastError();
  const ClientHandle connection = RyIpcWaitForConnect(server, nullptr);
  ASSERT_NE(connection, 0u) << "accept failed with " << ::GetLastError();
  for (int i = 0; i < calls; ++i) {
    ServeOnce serve{connection};
    ryipc::UniqueHandle thread(::CreateThread(nullptr, 0, &ServeOnce::Run, &serve, 0, nullptr));
    ASSERT_NE(thread.Get(), nullptr) << ::GetLastError();
    const char request[] = "census";
    char reply[sizeof request] = {};
    DWORD replySize = 0;
    const BOOL called =
        RyIpcCall(client, 1, request, sizeof request, reply, sizeof reply, &replySize, nullptr);
    const DWORD callError = called ? 0 : ::GetLastError();
    ::WaitForSingleObject(thread.Get(), INFINITE);
    thread.Reset();  // before the count
    EXPECT_TRUE(serve.served) << "RyIpcInvoke failed with " << serve.error;
    EXPECT_TRUE(called) << "RyIpcCall failed with " << callError;
    EXPECT_EQ(replySize, sizeof request);
    countsAfterCalls.push_back(testsupport::CountOpenHandles());
  }
  EXPECT_TRUE(RyIpcCloseClient(connection));
  EXPECT_TRUE(RyIpcCloseClient(client));
}

// Each end of a connection keeps what its transfers need from the connect
// or accept to its close: calls open nothing that outlives them, and a
// closed connection leaves nothing open.
TEST_F(ServerTest, CallsAndClosedConnectionsLeaveTheHandleCountFlat) {
  ASSERT_NE(CreateServer(), nullptr);
  // A first round before the count, for whatever the system opens once and
  // keeps.
  std::vector<int> counts;
  ASSERT_NO_FATAL_FAILURE(ConnectCallAndClose(server_, name_, 1, counts));
  const int before = testsupport::CountOpenHandles();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    counts.clear();
    ASSERT_NO_FATAL_FAILURE(ConnectCallAndClose(server_, name_, 4, counts));
    for (const int count : counts) EXPECT_EQ(count, counts.front()) << "a call left a handle open";
    EXPECT_EQ(testsupport::CountOpenHandles(), before) << "a closed connection left a handle open";
  }
}

// ---- the pipe's DACL ----------------------------------------------------

// ClientSeenDacl is the DACL of a server's pipe, read from a client's end.
struct ClientSeenDacl {
  std::vector<BYTE> bytes;  // the whole ACL
  bool deniesNetworkFirst = false;
  bool hasDenyEntry = false;
};

ClientSeenDacl ReadDaclAsClient(const std::wstring& name) {
  ClientSeenDacl result;
  ryipc::UniqueHandle client(::CreateFileW(PipePath(name).c_str(),
                                           READ_CONTROL | GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
  EXPECT_NE(client.Get(), INVALID_HANDLE_VALUE) << ::GetLastError();
  if (client.Get() == INVALID_HANDLE_VALUE) return result;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(::GetSecurityInfo(client.Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  client.Reset();
  EXPECT_NE(dacl, nullptr) << "no DACL: every client would be admitted";
  if (dacl != nullptr) {
    const auto* begin = reinterpret_cast<const BYTE*>(dacl);
    result.bytes.assign(begin, begin + dacl->AclSize);
    BYTE networkSid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof networkSid;
    EXPECT_TRUE(::CreateWellKnownSid(WinNetworkSid, nullptr, networkSid, &sidSize));
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* raw = nullptr;
      if (!::GetAce(dacl, i, &raw)) continue;
      const auto* ace = static_cast<const ACCESS_DENIED_ACE*>(raw);
      if (ace->Header.AceType != ACCESS_DENIED_ACE_TYPE) continue;
      result.hasDenyEntry = true;
      if (i == 0 && ::EqualSid(const_cast<DWORD*>(&ace->SidStart), networkSid)) {
        result.deniesNetworkFirst = true;
      }
    }
  }
  ::LocalFree(descriptor);
  return result;
}

TEST_F(ServerTest, ClientSeesTheNetworkDeniedFirstUnlessNetworkClientsAreAdmitted) {
  // The entries one by one are the pipe factory's tests; here only which
  // flags reach it.
  const std::wstring narrowName = testsupport::UniquePipeName();
  const std::wstring admittingName = testsupport::UniquePipeName();
  const ServerHandle narrow = RyIpcCreateServer(Narrow(narrowName).c_str());
  ASSERT_NE(narrow, nullptr) << ::GetLastError();
  const ServerHandle admitting =
      RyIpcCreateServerEx(admittingName.c_str(), nullptr, RYIPC_PIPE_ACCESS_NETWORK);
  ASSERT_NE(admitting, nullptr) << ::GetLastError();
  ASSERT_NE(CreateServer(), nullptr);

  const ClientSeenDacl wideDefault = ReadDaclAsClient(name_);
  EXPECT_TRUE(wideDefault.deniesNetworkFirst);
  EXPECT_EQ(ReadDaclAsClient(narrowName).bytes, wideDefault.bytes)
      << "RyIpcCreateServer is RyIpcCreateServerEx with flags 0";
  const ClientSeenDacl admitted = ReadDaclAsClient(admittingName);
  EXPECT_FALSE(admitted.hasDenyEntry);
  EXPECT_FALSE(admitted.bytes.empty());

  EXPECT_TRUE(RyIpcCloseServer(narrow));
  EXPECT_TRUE(RyIpcCloseServer(admitting));
}

}  // namespace
