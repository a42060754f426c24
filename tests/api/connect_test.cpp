// connect_test.cpp — connecting through the DLL: path forms, missing and
// busy pipes, and the handles a fresh process receives.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ryipc.h"
#include "support/events.h"
#include "support/peers.h"
#include "support/pipe_names.h"
#include "support/platform.h"
#include "support/raw_pipe.h"
#include "support/timeouts.h"
#include "support/well_known_sid.h"
#include "unique_handle.h"

namespace {

using testsupport::kServerEnd;
using testsupport::RawPipe;

DWORD WINAPI NullHandler(void*, DWORD, const void*, DWORD, void*, DWORD, DWORD*) { return 0; }

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { name_ = testsupport::UniquePipeName(); }
  // The server sees this process as its client.
  static void ExpectClientIsThisProcess(const RawPipe& server) {
    ULONG pid = 0;
    EXPECT_TRUE(::GetNamedPipeClientProcessId(server.Get(), &pid));
    EXPECT_EQ(pid, ::GetCurrentProcessId());
  }
  std::wstring name_;
};

TEST_F(ConnectTest, LocalPathFormsReachTheLocalPipe) {
  struct Form {
    const char* name;
    std::function<ClientHandle(const std::wstring&)> connect;
  };
  const Form kForms[] = {
      {"Narrow",
       [](const std::wstring& n) {
         return RyIpcConnect(std::string(n.begin(), n.end()).c_str(), 1);
       }},
      {"WideNoServer", [](const std::wstring& n) { return RyIpcConnectEx(nullptr, n.c_str(), 1); }},
      {"WideDotServer", [](const std::wstring& n) { return RyIpcConnectEx(L".", n.c_str(), 1); }},
  };
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    RawPipe server(kServerEnd, name_);
    ASSERT_TRUE(server.IsValid());
    const ClientHandle client = form.connect(name_);
    ASSERT_NE(client, 0u) << ::GetLastError();
    EXPECT_NE(client >> 16, 0u);
    ExpectClientIsThisProcess(server);
    EXPECT_TRUE(RyIpcCloseClient(client));
  }
}

// The remote form goes through the machine's network redirector, even for
// this machine: it needs the server service and a network logon of this
// user to itself.
TEST_F(ConnectTest, RemoteFormNamesTheServer) {
  SKIP_UNDER_WINE("it has no remote pipe clients (\\\\localhost\\pipe\\... gives 3)");
  RawPipe server(kServerEnd, name_);
  wchar_t machine[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD machineLength = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(::GetComputerNameW(machine, &machineLength)) << ::GetLastError();
  const ClientHandle client = RyIpcConnectEx(machine, name_.c_str(), 1);
  const DWORD error = ::GetLastError();
  // The machine, not the library, refuses: no server service, no network
  // logon to itself, or a policy that forbids it.
  for (const DWORD refusal : {DWORD{ERROR_BAD_NETPATH}, DWORD{ERROR_BAD_NET_NAME},
                              DWORD{ERROR_LOGON_FAILURE}, DWORD{ERROR_NETWORK_ACCESS_DENIED}}) {
    if (client == 0 && error == refusal) {
      GTEST_SKIP() << "this machine refuses a network logon of this user to itself (" << error
                   << "), so the remote form cannot be shown here";
    }
  }
  ASSERT_NE(client, 0u) << error;
  ExpectClientIsThisProcess(server);
  EXPECT_TRUE(RyIpcCloseClient(client));
}

// ImpersonateDeniedClient makes this thread act as a client that no entry
// of a server pipe's DACL admits: this process's token with Everyone, the
// user and the administrators made deny-only, so neither the Everyone entry
// nor the owner's grants it anything.
bool ImpersonateDeniedClient(DWORD& error) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &raw)) {
    error = ::GetLastError();
    return false;
  }
  const ryipc::UniqueHandle process(raw);
  std::vector<BYTE> user(256);
  DWORD length = 0;
  if (!::GetTokenInformation(process.Get(), TokenUser, user.data(), static_cast<DWORD>(user.size()),
                             &length)) {
    error = ::GetLastError();
    return false;
  }
  testsupport::SidBytes everyone = testsupport::WellKnownSid(WinWorldSid);
  testsupport::SidBytes administrators = testsupport::WellKnownSid(WinBuiltinAdministratorsSid);
  SID_AND_ATTRIBUTES denied[] = {
      {everyone.data(), 0},
      {administrators.data(), 0},
      {reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, 0},
  };
  HANDLE restricted = nullptr;
  if (!::CreateRestrictedToken(process.Get(), 0, 3, denied, 0, nullptr, 0, nullptr, &restricted)) {
    error = ::GetLastError();
    return false;
  }
  const ryipc::UniqueHandle primary(restricted);
  HANDLE impersonation = nullptr;
  if (!::DuplicateToken(primary.Get(), SecurityImpersonation, &impersonation)) {
    error = ::GetLastError();
    return false;
  }
  const ryipc::UniqueHandle thread(impersonation);
  if (!::SetThreadToken(nullptr, thread.Get())) {
    error = ::GetLastError();
    return false;
  }
  return true;
}

TEST_F(ConnectTest, ClientThatTheDaclDoesNotAdmitIsRefusedWith5) {
  const ServerHandle server = RyIpcCreateServerEx(name_.c_str(), nullptr, 0);
  ASSERT_NE(server, nullptr) << ::GetLastError();
  ClientHandle client = 0;
  DWORD error = ERROR_SUCCESS;
  // On a thread of its own, whose identity the test can drop with it.
  std::thread denied([&] {
    if (!ImpersonateDeniedClient(error)) return;
    client = RyIpcConnectEx(nullptr, name_.c_str(), 1);
    error = ::GetLastError();
    ::RevertToSelf();
  });
  denied.join();
  if (client != 0) {
    RyIpcCloseClient(client);
    SKIP_UNDER_WINE("it does not check a pipe's DACL when a client opens it");
  }
  EXPECT_EQ(client, 0u) << "a client that no entry admits opened the pipe";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // This process itself, which the owner's entry admits, still connects.
  const ClientHandle admitted = RyIpcConnectEx(nullptr, name_.c_str(), 1);
  EXPECT_NE(admitted, 0u) << ::GetLastError();
  if (admitted != 0) RyIpcCloseClient(admitted);
  EXPECT_TRUE(RyIpcCloseServer(server));
}

TEST_F(ConnectTest, MissingPipeFailsAtOnceEvenWithALongTimeout) {
  EXPECT_EQ(RyIpcConnectEx(nullptr, name_.c_str(), 0xFFFFFFFF), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A pipe of one instance, already taken by another client.
class BusyPipeTest : public ConnectTest {
 protected:
  void SetUp() override {
    ConnectTest::SetUp();
    // Room for a second instance, which only WaitEndsWhenAnInstanceComesFree makes.
    server_ = std::make_unique<RawPipe>(kServerEnd, name_, 2);
    ASSERT_TRUE(server_->IsValid());
    first_ = RyIpcConnectEx(nullptr, name_.c_str(), 1);
    ASSERT_NE(first_, 0u);
  }
  void TearDown() override {
    if (first_ != 0) RyIpcCloseClient(first_);
  }
  std::unique_ptr<RawPipe> server_;
  ClientHandle first_ = 0;
};

TEST_F(BusyPipeTest, TimeoutOneFailsWithPipeBusyWithoutWaiting) {
  EXPECT_EQ(RyIpcConnectEx(nullptr, name_.c_str(), 1), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
}

TEST_F(BusyPipeTest, FiniteBudgetEndsWithTheWaitsCode) {
  const DWORD start = ::GetTickCount();
  EXPECT_EQ(RyIpcConnectEx(nullptr, name_.c_str(), 300), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  // Not a timing test: it only shows that the budget was waited at all.
  EXPECT_GE(::GetTickCount() - start, 250u);
}

TEST_F(BusyPipeTest, WaitEndsWhenAnInstanceComesFree) {
  std::unique_ptr<RawPipe> secondInstance;
  std::thread creator([&] {
    ::Sleep(200);  // lets the connect start waiting first; nothing depends on it
    secondInstance = std::make_unique<RawPipe>(kServerEnd, name_, 2);
  });
  const ClientHandle second = RyIpcConnectEx(nullptr, name_.c_str(), testsupport::kActionTimeoutMs);
  creator.join();
  ASSERT_NE(second, 0u) << ::GetLastError();
  EXPECT_TRUE(RyIpcCloseClient(second));
}

TEST_F(ConnectTest, ClientHandleIsRefusedByInvoke) {
  RawPipe server(kServerEnd, name_);
  const ClientHandle client = RyIpcConnectEx(nullptr, name_.c_str(), 1);
  ASSERT_NE(client, 0u);
  EXPECT_FALSE(RyIpcInvoke(client, nullptr, NullHandler, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(RyIpcCloseClient(client));
  EXPECT_FALSE(RyIpcCloseClient(client));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A file that a name climbing out of "\\.\pipe\" reaches: "..\C:\...\f"
// normalises to "\\.\C:\...\f", which opens the file itself.
class EscapingNameTest : public ConnectTest {
 protected:
  void SetUp() override {
    ConnectTest::SetUp();
    wchar_t directory[MAX_PATH] = {};
    ASSERT_GT(::GetTempPathW(MAX_PATH, directory), 0u);
    path_ = std::wstring(directory) + name_ + L".txt";
    const ryipc::UniqueHandle file(::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(file.Get(), INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(file.Get(), kContent, sizeof kContent - 1, &written, nullptr));
  }
  void TearDown() override { ::DeleteFileW(path_.c_str()); }

  std::string Content() const {
    const ryipc::UniqueHandle file(::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid()) return "<cannot open: " + std::to_string(::GetLastError()) + ">";
    char buffer[256] = {};
    DWORD read = 0;
    ::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr);
    return std::string(buffer, read);
  }

  static constexpr char kContent[] = "the file's own content";
  std::wstring path_;
};

TEST_F(EscapingNameTest, NameThatLeavesThePipeNamespaceIsRefusedAndTheFileIsUntouched) {
  const std::wstring escaping = L"..\\" + path_;
  // The system really would open the file under this name.
  const std::wstring composed = L"\\\\.\\pipe\\" + escaping;
  {
    const ryipc::UniqueHandle probe(::CreateFileW(composed.c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
    EXPECT_NE(probe.Get(), INVALID_HANDLE_VALUE)
        << "the name does not reach the file here: " << ::GetLastError();
  }

  std::wstring slashes = escaping;
  for (wchar_t& c : slashes) c = c == L'\\' ? L'/' : c;
  const std::string narrow(escaping.begin(), escaping.end());
  struct Form {
    const char* name;
    std::function<ClientHandle()> connect;
  };
  const Form kForms[] = {
      {"Narrow", [&] { return RyIpcConnect(narrow.c_str(), 1); }},
      {"WideNoServer", [&] { return RyIpcConnectEx(nullptr, escaping.c_str(), 1); }},
      {"WideDotServer", [&] { return RyIpcConnectEx(L".", escaping.c_str(), 1); }},
      {"WideSlashes", [&] { return RyIpcConnectEx(nullptr, slashes.c_str(), 1); }},
      {"WideDeeper", [&] { return RyIpcConnectEx(nullptr, (L"x\\..\\" + escaping).c_str(), 1); }},
  };
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const ClientHandle client = form.connect();
    const DWORD error = ::GetLastError();
    if (client != 0) {
      // What the unmended library did next: a request over the file's start.
      RyIpcCall(client, 1, "overwritten", 11, nullptr, 0, nullptr, nullptr);
      RyIpcCloseClient(client);
    }
    EXPECT_EQ(client, 0u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(Content(), kContent);
  }
}

TEST_F(EscapingNameTest, ServerOnAnEscapingNameIsRefusedByTheSystem) {
  // The pipe creation itself refuses a path outside the pipe file system,
  // so a server name cannot reach a file: neither the existing one nor a
  // new one.
  const std::wstring fresh = path_ + L".new";
  for (const std::wstring& target : {path_, fresh}) {
    const std::wstring escaping = L"..\\" + target;
    const ServerHandle server = RyIpcCreateServerEx(escaping.c_str(), nullptr, 0);
    const DWORD error = ::GetLastError();
    if (server != nullptr) RyIpcCloseServer(server);
    EXPECT_EQ(server, nullptr);
    EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
    const std::string narrow(escaping.begin(), escaping.end());
    const ServerHandle narrowServer = RyIpcCreateServer(narrow.c_str());
    if (narrowServer != nullptr) RyIpcCloseServer(narrowServer);
    EXPECT_EQ(narrowServer, nullptr);
  }
  EXPECT_EQ(Content(), kContent);
  EXPECT_EQ(::GetFileAttributesW(fresh.c_str()), INVALID_FILE_ATTRIBUTES);
  ::DeleteFileW(fresh.c_str());
}

TEST_F(ConnectTest, NamesWithDotsAndSeparatorsInsideStillReachThePipe) {
  // Each name normalises to name_ itself, or is a pipe name of its own. A
  // component that a separator follows loses one trailing dot, so "pipe."
  // is "pipe" there.
  const std::wstring kPrefixes[] = {L"",         L".\\",  L"x\\..\\",     L"..\\pipe\\",
                                    L"../PIPE/", L"\\\\", L"..\\pipe.\\", L"../PIPE./"};
  for (const std::wstring& prefix : kPrefixes) {
    SCOPED_TRACE(::testing::PrintToString(prefix));
    RawPipe server(testsupport::kServerEnd, name_);
    ASSERT_TRUE(server.IsValid());
    const ClientHandle client = RyIpcConnectEx(nullptr, (prefix + name_).c_str(), 1);
    ASSERT_NE(client, 0u) << ::GetLastError();
    ExpectClientIsThisProcess(server);
    EXPECT_TRUE(RyIpcCloseClient(client));
  }
  const std::wstring kOwnNames[] = {name_ + L".a..b", name_ + L"\u00e9\u6f22", name_ + L"\\sub",
                                    name_ + std::wstring(150, L'n')};
  for (const std::wstring& own : kOwnNames) {
    SCOPED_TRACE(::testing::PrintToString(own));
    RawPipe server(testsupport::kServerEnd, own);
    ASSERT_TRUE(server.IsValid()) << ::GetLastError();
    const ClientHandle client = RyIpcConnectEx(nullptr, own.c_str(), 1);
    ASSERT_NE(client, 0u) << ::GetLastError();
    EXPECT_TRUE(RyIpcCloseClient(client));
  }
}

// ImpersonationLevelOfClient reads the first byte that the client of
// `server` wrote, impersonates it, and returns the level of the token the
// thread then has; false when impersonating or opening the token fails
// (`error` holds the code).
bool ImpersonationLevelOfClient(const RawPipe& server, SECURITY_IMPERSONATION_LEVEL& level,
                                DWORD& error) {
  char byte = 0;
  DWORD read = 0;
  if (!::ReadFile(server.Get(), &byte, 1, &read, nullptr)) {
    error = ::GetLastError();
    return false;
  }
  if (!::ImpersonateNamedPipeClient(server.Get())) {
    error = ::GetLastError();
    return false;
  }
  HANDLE opened = nullptr;
  const bool tokenOpened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &opened);
  const ryipc::UniqueHandle token(opened);
  DWORD length = 0;
  const bool levelRead = tokenOpened && ::GetTokenInformation(token.Get(), TokenImpersonationLevel,
                                                              &level, sizeof level, &length);
  error = ::GetLastError();
  ::RevertToSelf();
  return levelRead;
}

TEST_F(ConnectTest, ServerSeesTheClientAtTheIdentificationLevel) {
  {
    // A client that asks for anonymity tells whether this system honours
    // the quality of service at all.
    RawPipe server(testsupport::kServerEnd, name_);
    ryipc::UniqueHandle anonymous(
        ::CreateFileW(testsupport::PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                      nullptr, OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
    ASSERT_NE(anonymous.Get(), INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    ::WriteFile(anonymous.Get(), "x", 1, &written, nullptr);
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    DWORD error = 0;
    const bool opened = ImpersonationLevelOfClient(server, level, error);
    anonymous.Reset();
    if (opened && level != SecurityAnonymous) {
      SKIP_UNDER_WINE(
          "it ignores the client's quality of service (an anonymous client was "
          "impersonated at level "
          << level << "), so the level of a connection cannot be seen");
      ADD_FAILURE() << "an anonymous client was impersonated at level " << level;
    }
  }
  RawPipe server(testsupport::kServerEnd, name_);
  const ClientHandle client = RyIpcConnectEx(nullptr, name_.c_str(), 1);
  ASSERT_NE(client, 0u) << ::GetLastError();
  testsupport::ScopedEvent cancel;
  std::thread caller([&] {
    RyIpcCall(client, 1, "x", 1, nullptr, 0, nullptr, cancel.Get());  // cancelled below
  });
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  DWORD error = 0;
  EXPECT_TRUE(ImpersonationLevelOfClient(server, level, error)) << error;
  EXPECT_EQ(level, SecurityIdentification);
  ::SetEvent(cancel.Get());
  caller.join();
  EXPECT_TRUE(RyIpcCloseClient(client));
}

// Handles as a fresh process receives them, with real connections.
RYIPC_PEER_MAIN(FreshProcessHandles) {
  int failures = 0;
  const std::wstring name = args.at(0);
  RawPipe server(kServerEnd, name, PIPE_UNLIMITED_INSTANCES);
  std::vector<std::unique_ptr<RawPipe>> more;
  auto connect = [&] {
    more.push_back(std::make_unique<RawPipe>(kServerEnd, name, PIPE_UNLIMITED_INSTANCES));
    return RyIpcConnectEx(nullptr, name.c_str(), 1);
  };
  const ClientHandle first = connect();
  const ClientHandle second = connect();
  PEER_CHECK(first == 0x00018000u);
  PEER_CHECK(second == 0x00028000u);
  PEER_CHECK(RyIpcCloseClient(first));
  const ClientHandle again = connect();
  PEER_CHECK(again == 0x00018001u);
  // Closing index 1, then index 2: the next two take 2, then 1.
  PEER_CHECK(RyIpcCloseClient(again));
  PEER_CHECK(RyIpcCloseClient(second));
  PEER_CHECK(connect() == 0x00028001u);
  PEER_CHECK(connect() == 0x00018002u);
  // A closed handle stays refused after its slot was reused.
  PEER_CHECK(!RyIpcCloseClient(first) && ::GetLastError() == ERROR_INVALID_HANDLE);
  PEER_CHECK(!RyIpcSetClientPrivacy(again, nullptr) && ::GetLastError() == ERROR_INVALID_HANDLE);
  return failures;
}

TEST_F(ConnectTest, FreshProcessReceivesTheFirstHandlesInOrder) {
  EXPECT_EQ(testsupport::RunPeer("FreshProcessHandles", {name_}), 0);
}

}  // namespace
