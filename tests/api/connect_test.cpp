// connect_test.cpp — connecting through the DLL: path forms, missing and
// busy pipes, and the handles a fresh process receives.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ryipc.h"
#include "support/peers.h"
#include "support/pipe_names.h"
#include "support/raw_pipe.h"
#include "support/timeouts.h"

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
      {"Narrow", [](const std::wstring& n) {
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

TEST_F(ConnectTest, RemoteFormNamesTheServer) {
  RawPipe server(kServerEnd, name_);
  const ClientHandle client = RyIpcConnectEx(L"localhost", name_.c_str(), 1);
  if (client == 0 && ::GetLastError() == ERROR_PATH_NOT_FOUND) {
    GTEST_SKIP() << "this platform has no remote pipe clients (\\\\localhost\\pipe\\... gives 3)";
  }
  ASSERT_NE(client, 0u) << ::GetLastError();
  ExpectClientIsThisProcess(server);
  EXPECT_TRUE(RyIpcCloseClient(client));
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
