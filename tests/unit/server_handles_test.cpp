// server_handles_test.cpp — server values that the table does not hold are
// neither closed nor waited on, even when their slot serves the next
// server; of many closes of one server exactly one succeeds; and a server
// that the table cannot take leaves nothing behind.
#include "server_handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "core/scoped.h"
#include "load_time_state.h"
#include "pipe/server_endpoint.h"
#include "support/allocation_failure.h"
#include "support/freed_blocks.h"
#include "support/handle_census.h"
#include "support/peers.h"
#include "support/pipe_client.h"
#include "support/pipe_names.h"

namespace ryipc {
namespace {

bool IsOpenHandle(HANDLE handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) != FALSE;
}

bool IsSignalled(HANDLE event) { return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// A server closed, then the next one, which takes the closed one's slot at
// the next generation, with a client that has already opened its pipe, so
// that an accept on it would succeed at once.
class StaleServerValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stale_ = CreateServer<wchar_t>(testsupport::UniquePipeName().c_str(), nullptr, 0);
    ASSERT_NE(stale_, 0u) << ::GetLastError();
    ASSERT_TRUE(CloseServer(stale_));
    name_ = testsupport::UniquePipeName();
    current_ = CreateServer<wchar_t>(name_.c_str(), nullptr, 0);
    ASSERT_NE(current_, 0u) << ::GetLastError();
    ASSERT_EQ(current_ >> 16, stale_ >> 16) << "the slot was not reused";
    server_ = Servers().Lookup(current_).Get();
    client_ = testsupport::OpenClient(name_);
    ASSERT_TRUE(client_.IsValid()) << ::GetLastError();
  }
  void TearDown() override {
    if (current_ != 0) {
      EXPECT_TRUE(CloseServer(current_));
    }
  }

  // ExpectUntouched checks that the current server is as it was made.
  void ExpectUntouched() {
    EXPECT_TRUE(Servers().Lookup(current_)) << "taken out of the table";
    EXPECT_TRUE(IsOpenHandle(server_->listeningPipe.Get()));
    EXPECT_NE(server_->factory, nullptr);
    EXPECT_EQ(server_->referenceCount, 1);
    EXPECT_EQ(server_->closing, 0);
    EXPECT_FALSE(IsSignalled(server_->closed.Get())) << "its waits would end";
  }

  std::uint32_t stale_ = 0;
  std::uint32_t current_ = 0;
  std::wstring name_;
  ServerEndpoint* server_ = nullptr;
  UniqueHandle client_;
};

TEST_F(StaleServerValueTest, CloseFailsWith6AndTouchesTheSlotsNewServerNot) {
  const HANDLE listening = server_->listeningPipe.Get();
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CloseServer(stale_));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(server_->listeningPipe.Get(), listening);
  ExpectUntouched();
}

TEST_F(StaleServerValueTest, WaitFailsWith6WithoutAcceptingTheWaitingClient) {
  ::SetLastError(ERROR_SUCCESS);
  const ClientHandle handle = WaitForConnect(stale_, nullptr);
  if (handle != 0) CloseClient(handle);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  ExpectUntouched();

  // Its own value accepts that client at once.
  const ClientHandle accepted = WaitForConnect(current_, nullptr);
  EXPECT_NE(accepted, 0u) << ::GetLastError();
  if (accepted != 0) {
    EXPECT_TRUE(CloseClient(accepted));
  }
}

TEST_F(StaleServerValueTest, ValuesNeverIssuedAreRefusedWith6) {
  // Slot 0, the last slot, and the current slot's next generation.
  const std::uint32_t kRefused[] = {0x00008000u, 0xFFFF8000u, current_ + 1};
  for (const std::uint32_t value : kRefused) {
    SCOPED_TRACE(::testing::Message() << std::hex << value);
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseServer(value));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForConnect(value, nullptr), 0u);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  ExpectUntouched();
}

// A 64-bit ServerHandle whose low half is the current value is not that
// server: the bits above are not dropped on the way to the table.
TEST_F(StaleServerValueTest, HandleWithBitsAboveTheValueNamesNoServer) {
  if (sizeof(ServerHandle) <= sizeof(std::uint32_t)) GTEST_SKIP() << "no bits above 32 here";
  const auto bits = static_cast<std::uint64_t>(current_) | (std::uint64_t{1} << 32);
  const auto handle = reinterpret_cast<ServerHandle>(static_cast<std::uintptr_t>(bits));
  EXPECT_EQ(ToServerValue(handle), 0u);
  EXPECT_EQ(ToServerValue(ToServerHandle(current_)), current_);
}

// Many threads close one server at the same moment: one close releases it
// and takes it out of the table, every other one fails with 6 and touches
// nothing.
TEST(ServerTableTest, OfManyClosesOfOneServerExactlyOneSucceeds) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    const std::wstring name = testsupport::UniquePipeName();
    const std::uint32_t value = CreateServer<wchar_t>(name.c_str(), nullptr, 0);
    ASSERT_NE(value, 0u) << ::GetLastError();
    std::atomic<int> ready{0};
    std::atomic<int> succeeded{0};
    std::atomic<int> refusedWith6{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        if (CloseServer(value)) {
          ++succeeded;
        } else if (::GetLastError() == ERROR_INVALID_HANDLE) {
          ++refusedWith6;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), 1) << "round " << round;
    EXPECT_EQ(refusedWith6.load(), kThreads - 1) << "round " << round;
    EXPECT_FALSE(Servers().Lookup(value));
  }
}

// ---- a server the table cannot take -------------------------------------------

// Placeholders fill free slots of the server table while they live, and
// take them out again.
class ServerTableFiller {
 public:
  // Fills `count` slots, or every slot for 0.
  explicit ServerTableFiller(std::uint32_t count = 0) {
    while (count == 0 || values_.size() < count) {
      const std::uint32_t value = Servers().Insert(ServerReference::Adopt(new ServerEndpoint()));
      if (value == 0) {
        error_ = ::GetLastError();
        return;
      }
      values_.push_back(value);
    }
  }
  ~ServerTableFiller() {
    for (const std::uint32_t value : values_) Servers().Remove(value);
  }
  ServerTableFiller(const ServerTableFiller&) = delete;
  ServerTableFiller& operator=(const ServerTableFiller&) = delete;
  DWORD error() const { return error_; }
  // FreeOne empties one of the filled slots.
  void FreeOne() {
    Servers().Remove(values_.back());
    values_.pop_back();
  }

 private:
  std::vector<std::uint32_t> values_;
  DWORD error_ = ERROR_SUCCESS;
};

// What a creation left behind: its handles, its heap blocks and its pipe.
struct CreationTrace {
  int handlesBefore = 0;
  int allocations = 0;
  std::size_t frees = 0;
  DWORD error = ERROR_SUCCESS;
  std::uint32_t value = 0;
};

void CountAllocation(void* context) { ++*static_cast<int*>(context); }

// TracedCreation creates a server on `name`, counting what it allocates and
// frees on the heap; `skip` >= 0 fails the allocation after that many.
CreationTrace TracedCreation(const std::wstring& name, int skip = -1, bool* failed = nullptr) {
  CreationTrace trace;
  trace.handlesBefore = testsupport::CountOpenHandles();
  {
    std::unique_ptr<testsupport::ScopedAllocationFailure> failure;
    if (skip >= 0) failure = std::make_unique<testsupport::ScopedAllocationFailure>(skip);
    const testsupport::ScopedFreedBlocks freed;
    {
      const testsupport::ScopedAllocationWatch watch(CountAllocation, &trace.allocations);
      ::SetLastError(ERROR_SUCCESS);
      trace.value = CreateServer<wchar_t>(name.c_str(), nullptr, 0);
      trace.error = ::GetLastError();
    }
    trace.frees = freed.Count();
    if (failed != nullptr) *failed = failure != nullptr && failure->Failed();
  }
  return trace;
}

// LeftBehind names what a failed creation left: a handle open, a block it
// allocated and did not free, an instance listening on `name`; empty when
// nothing.
std::string LeftBehind(const CreationTrace& trace, const std::wstring& name,
                       bool allocationFailed) {
  std::string left;
  if (trace.value != 0) left += " a server;";
  if (testsupport::CountOpenHandles() != trace.handlesBefore) left += " a handle;";
  // A failed allocation was counted, but gave no block to free.
  const int allocated = trace.allocations - (allocationFailed ? 1 : 0);
  if (static_cast<std::size_t>(allocated) != trace.frees) {
    left += " " + std::to_string(allocated - static_cast<int>(trace.frees)) + " heap blocks;";
  }
  const UniqueHandle client = testsupport::OpenClient(name);
  if (client.IsValid() || ::GetLastError() != ERROR_FILE_NOT_FOUND) left += " the pipe;";
  return left;
}

TEST(ServerTableFullTest, CreationFailsWith1158AndLeavesNothingBehind) {
  const std::wstring name = testsupport::UniquePipeName();
  // The first creation may open handles that the system keeps for later.
  const std::uint32_t warmUp = CreateServer<wchar_t>(name.c_str(), nullptr, 0);
  ASSERT_NE(warmUp, 0u) << ::GetLastError();
  ASSERT_TRUE(CloseServer(warmUp));

  ServerTableFiller filler;
  ASSERT_EQ(filler.error(), static_cast<DWORD>(ERROR_NO_MORE_USER_HANDLES));
  const CreationTrace trace = TracedCreation(name);
  EXPECT_EQ(trace.error, static_cast<DWORD>(ERROR_NO_MORE_USER_HANDLES));
  EXPECT_EQ(LeftBehind(trace, name, false), "");

  // With a slot free the same name serves again.
  filler.FreeOne();
  const std::uint32_t value = CreateServer<wchar_t>(name.c_str(), nullptr, 0);
  ASSERT_NE(value, 0u) << ::GetLastError();
  const UniqueHandle client = testsupport::OpenClient(name);
  EXPECT_TRUE(client.IsValid()) << ::GetLastError();
  EXPECT_TRUE(CloseServer(value));
}

// In a fresh process, whose table has its reserved slots and no more: with
// those taken by placeholders, the creation's last allocation is the
// table's growth. Failing each allocation in turn gives the creation's
// 1287, then the table's 14, and each leaves nothing behind.
RYIPC_PEER_MAIN(ServerTableGrowthFails) {
  int failures = 0;
  const std::wstring name = testsupport::UniquePipeName();
  const std::uint32_t warmUp = CreateServer<wchar_t>(name.c_str(), nullptr, 0);
  PEER_CHECK(warmUp != 0 && CloseServer(warmUp));
  const ServerTableFiller filler(HandleTable<ServerReference>::kReservedSlots);
  PEER_CHECK(filler.error() == static_cast<DWORD>(ERROR_SUCCESS));

  std::vector<DWORD> errors;
  std::uint32_t value = 0;
  for (int skip = 0; value == 0 && skip < 64; ++skip) {
    bool failed = false;
    const CreationTrace trace = TracedCreation(name, skip, &failed);
    value = trace.value;
    if (value != 0) break;
    PEER_CHECK(failed);
    errors.push_back(trace.error);
    const std::string left = LeftBehind(trace, name, true);
    if (!left.empty()) {
      std::fprintf(stderr, "failed allocation %d left%s\n", skip, left.c_str());
      ++failures;
    }
  }
  PEER_CHECK(value != 0);
  PEER_CHECK(value != 0 && CloseServer(value));
  PEER_CHECK(errors.size() >= 3);  // the record, the factory, the table
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const DWORD expected = i + 1 == errors.size() ? ERROR_OUTOFMEMORY : ERROR_UNIDENTIFIED_ERROR;
    if (errors[i] != expected) {
      std::fprintf(stderr, "failure %u of %u gave %lu\n", static_cast<unsigned>(i),
                   static_cast<unsigned>(errors.size()), errors[i]);
      ++failures;
    }
  }
  return failures;
}

TEST(ServerTableGrowthTest, EachFailedAllocationLeavesNothingAndTheTableGives14) {
  EXPECT_EQ(testsupport::RunPeer("ServerTableGrowthFails"), 0);
}

}  // namespace
}  // namespace ryipc
