// server_set_test.cpp — server records that the set of live servers does
// not hold are neither closed nor waited on, whatever they contain; and of
// many closes of one server exactly one succeeds.
#include "server_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "core/scoped.h"
#include "load_time_state.h"
#include "pipe/server_endpoint.h"
#include "server_handles.h"
#include "support/pipe_names.h"

namespace ryipc {
namespace {

bool IsOpenHandle(HANDLE handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) != FALSE;
}

// A live server that a client has already opened, so that an accept on it
// would succeed at once, taken out of the set: to the exports it looks like
// a value never issued, or one closed and then reused as memory.
class UnlistedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = testsupport::UniquePipeName();
    server_ = CreateServer<wchar_t>(name_.c_str(), nullptr, 0);
    ASSERT_NE(server_, nullptr) << ::GetLastError();
    ASSERT_TRUE(LiveServers().Contains(server_));
    client_.Reset(::CreateFileW((L"\\\\.\\pipe\\" + name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client_.IsValid()) << ::GetLastError();
    ASSERT_TRUE(LiveServers().Remove(server_));
  }
  void TearDown() override {
    if (server_ == nullptr) return;
    LiveServers().Insert(server_);
    EXPECT_TRUE(CloseServer(*server_));
  }

  std::wstring name_;
  ServerEndpoint* server_ = nullptr;
  ScopedHandle client_;
};

TEST_F(UnlistedServerTest, CloseFailsWith6AndReleasesNothing) {
  const HANDLE listening = server_->listeningPipe.Get();
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CloseServer(*server_));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(server_->listeningPipe.Get(), listening);
  EXPECT_TRUE(IsOpenHandle(listening));
  EXPECT_NE(server_->factory, nullptr);
  EXPECT_EQ(server_->referenceCount, 1);
}

TEST_F(UnlistedServerTest, WaitFailsWith6WithoutAcceptingTheWaitingClient) {
  ::SetLastError(ERROR_SUCCESS);
  const ClientHandle handle = WaitForConnect(*server_, nullptr);
  if (handle != 0) CloseClient(handle);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(server_->referenceCount, 1) << "a connection was recorded";

  // Listed again, the same record accepts that client at once.
  ASSERT_TRUE(LiveServers().Insert(server_));
  const ClientHandle accepted = WaitForConnect(*server_, nullptr);
  EXPECT_NE(accepted, 0u) << ::GetLastError();
  if (accepted != 0) {
    EXPECT_TRUE(CloseClient(accepted));
  }
  ASSERT_TRUE(LiveServers().Remove(server_));
}

// Many threads close one server at the same moment: one close releases it
// and leaves the set, every other one fails with 6 and touches nothing.
TEST(ServerSetTest, OfManyClosesOfOneServerExactlyOneSucceeds) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    const std::wstring name = testsupport::UniquePipeName();
    ServerEndpoint* const server = CreateServer<wchar_t>(name.c_str(), nullptr, 0);
    ASSERT_NE(server, nullptr) << ::GetLastError();
    std::atomic<int> ready{0};
    std::atomic<int> succeeded{0};
    std::atomic<int> refusedWith6{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        if (CloseServer(*server)) {
          ++succeeded;
        } else if (::GetLastError() == ERROR_INVALID_HANDLE) {
          ++refusedWith6;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), 1) << "round " << round;
    EXPECT_EQ(refusedWith6.load(), kThreads - 1) << "round " << round;
    EXPECT_FALSE(LiveServers().Contains(server));
  }
}

}  // namespace
}  // namespace ryipc
