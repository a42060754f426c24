// registry_test.cpp — handles, generations, the free list and the limits of
// the connection registry.
#include "core/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "connection.h"
#include "load_time_state.h"
#include "support/allocation_failure.h"
#include "support/peers.h"

namespace ryipc {
namespace {

// Distinct non-null records; the registry never dereferences them.
Connection* Record(std::uintptr_t n) { return reinterpret_cast<Connection*>((n + 1) * 16); }

std::uint32_t IndexOf(ClientHandle handle) { return handle >> 16; }

class RegistryTest : public ::testing::Test {
 protected:
  ConnectionRegistry registry_;
};

TEST_F(RegistryTest, FirstHandlesTakeNewSlotsAtTheFirstGeneration) {
  EXPECT_EQ(registry_.Insert(Record(1)), 0x00018000u);
  EXPECT_EQ(registry_.Insert(Record(2)), 0x00028000u);
  EXPECT_EQ(registry_.Lookup(0x00018000u), Record(1));
  EXPECT_EQ(registry_.Lookup(0x00028000u), Record(2));
}

TEST_F(RegistryTest, ReinsertAfterRemoveReusesTheSlotAtTheNextGeneration) {
  const ClientHandle first = registry_.Insert(Record(1));
  EXPECT_EQ(registry_.Remove(first), Record(1));
  EXPECT_EQ(registry_.Insert(Record(2)), 0x00018001u);
}

TEST_F(RegistryTest, FreeSlotsAreReusedLastInFirstOut) {
  const ClientHandle one = registry_.Insert(Record(1));
  const ClientHandle two = registry_.Insert(Record(2));
  registry_.Insert(Record(3));
  ASSERT_EQ(registry_.Remove(one), Record(1));
  ASSERT_EQ(registry_.Remove(two), Record(2));
  EXPECT_EQ(IndexOf(registry_.Insert(Record(4))), 2u);
  EXPECT_EQ(IndexOf(registry_.Insert(Record(5))), 1u);
  EXPECT_EQ(IndexOf(registry_.Insert(Record(6))), 4u) << "no slot free: append";
}

TEST_F(RegistryTest, StaleHandleIsRefusedAfterItsSlotWasReused) {
  const ClientHandle stale = registry_.Insert(Record(1));
  ASSERT_EQ(registry_.Remove(stale), Record(1));
  const ClientHandle current = registry_.Insert(Record(2));
  ASSERT_EQ(IndexOf(current), IndexOf(stale));

  EXPECT_EQ(registry_.Lookup(stale), nullptr);
  EXPECT_EQ(registry_.Remove(stale), nullptr);
  // The refused calls left the new connection alone.
  EXPECT_EQ(registry_.Lookup(current), Record(2));
  EXPECT_EQ(registry_.Remove(current), Record(2));
}

TEST_F(RegistryTest, UnregisteredHandlesAreRefusedAndChangeNothing) {
  const ClientHandle kept = registry_.Insert(Record(1));
  const ClientHandle removed = registry_.Insert(Record(2));
  ASSERT_EQ(registry_.Remove(removed), Record(2));
  // Slot 2 is free at generation 0x8001: naming it with that generation
  // names a handle that has not been issued yet.
  const ClientHandle notYetIssued = removed + 1;
  const ClientHandle kRefused[] = {0,           0x00008000u,  0x0000FFFFu, 0x00038000u,
                                   0xFFFF8000u, notYetIssued, removed};
  for (const ClientHandle handle : kRefused) {
    SCOPED_TRACE(::testing::Message() << std::hex << handle);
    EXPECT_EQ(registry_.Lookup(handle), nullptr);
    EXPECT_EQ(registry_.Remove(handle), nullptr);
  }
  // The free list still holds slot 2 alone, at the generation it had.
  EXPECT_EQ(registry_.Insert(Record(3)), notYetIssued);
  EXPECT_EQ(IndexOf(registry_.Insert(Record(4))), 3u);
  EXPECT_EQ(registry_.Lookup(kept), Record(1));
}

TEST_F(RegistryTest, GenerationWrapsFrom0xFFFFTo0AndStaysValid) {
  ClientHandle handle = registry_.Insert(Record(0));
  while ((handle & 0xFFFF) != 0xFFFF) {
    ASSERT_NE(registry_.Remove(handle), nullptr);
    handle = registry_.Insert(Record(0));
  }
  EXPECT_EQ(handle, 0x0001FFFFu);
  ASSERT_NE(registry_.Remove(handle), nullptr);
  const ClientHandle wrapped = registry_.Insert(Record(1));
  EXPECT_EQ(wrapped, 0x00010000u);
  EXPECT_EQ(registry_.Lookup(wrapped), Record(1));
  EXPECT_EQ(registry_.Lookup(handle), nullptr);
}

TEST_F(RegistryTest, NullRecordIsNotRegistered) {
  ::SetLastError(0);
  EXPECT_EQ(registry_.Insert(nullptr), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(registry_.Insert(Record(1)), 0x00018000u) << "nothing was used up";
}

TEST_F(RegistryTest, FullTableRefusesUntilASlotIsFreed) {
  std::vector<ClientHandle> handles;
  for (std::uint32_t i = 1; i <= ConnectionRegistry::kMaxSlots; ++i) {
    handles.push_back(registry_.Insert(Record(i)));
    ASSERT_EQ(handles.back(), (i << 16) | 0x8000u);
  }
  ::SetLastError(0);
  EXPECT_EQ(registry_.Insert(Record(0)), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_USER_HANDLES));

  ASSERT_EQ(registry_.Remove(handles[1233]), Record(1234));
  EXPECT_EQ(registry_.Insert(Record(0)), (1234u << 16) | 0x8001u);
  EXPECT_EQ(registry_.Insert(Record(0)), 0u);
  EXPECT_EQ(registry_.Lookup(handles.back()), Record(ConnectionRegistry::kMaxSlots));
}

TEST(RegistryGrowthTest, FailedGrowthLeavesTheTableConsistentAndUnlocked) {
  ConnectionRegistry registry;
  std::vector<ClientHandle> handles;
  for (std::uintptr_t i = 1; i <= 32; ++i) handles.push_back(registry.Insert(Record(i)));

  // The 33rd slot needs more room than was reserved.
  ::SetLastError(0);
  {
    const testsupport::ScopedAllocationFailure failure(0);
    EXPECT_EQ(registry.Insert(Record(33)), 0u);
    EXPECT_TRUE(failure.Failed());
  }
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));

  // Another thread can take the lock, and every record is where it was.
  std::thread other([&] {
    for (std::uintptr_t i = 1; i <= 32; ++i) EXPECT_EQ(registry.Lookup(handles[i - 1]), Record(i));
    EXPECT_EQ(registry.Insert(Record(33)), 0x00218000u);
  });
  other.join();
}

TEST(RegistryConcurrencyTest, ThreadsNeverShareAHandleOrSeeAnothersRecord) {
  ConnectionRegistry registry;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        Connection* const mine = Record(t * kRounds + round);
        const ClientHandle handle = registry.Insert(mine);
        if (registry.Lookup(handle) != mine) ++mismatches;
        if (registry.Remove(handle) != mine) ++mismatches;
        if (registry.Lookup(handle) != nullptr) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The process-wide registry, as a fresh process sees it.
RYIPC_PEER_MAIN(FreshRegistry) {
  int failures = 0;
  const ClientHandle first = Registry().Insert(new Connection(OpenedPipe()));
  const ClientHandle second = Registry().Insert(new Connection(OpenedPipe()));
  PEER_CHECK(first == 0x00018000u);
  PEER_CHECK(second == 0x00028000u);
  PEER_CHECK(CloseClient(first));
  PEER_CHECK(Registry().Insert(new Connection(OpenedPipe())) == 0x00018001u);
  return failures;
}

TEST(ProcessRegistryTest, FreshProcessIssuesTheFirstHandlesInOrder) {
  EXPECT_EQ(testsupport::RunPeer("FreshRegistry"), 0);
}

}  // namespace
}  // namespace ryipc
