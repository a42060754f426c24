// handle_table_test.cpp — values, generations, the free list and the limits
// of the handle tables, and the uses they hand out: a record that is taken
// out while a thread works on it lives until that thread lets it go.
#include "core/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "connection.h"
#include "load_time_state.h"
#include "pipe/server_endpoint.h"
#include "support/allocation_failure.h"
#include "support/peers.h"

namespace ryipc {
namespace {

// Record stands in for a connection or a server: the table knows it only
// through its uses.
struct Record {
  std::atomic<int> uses{0};
  // How often the count fell to 0: more than once means a use was taken
  // of a record whose last use had already gone.
  std::atomic<int> ended{0};
};

// RecordUse counts the uses of a Record as ConnectionUse counts those of a
// connection; the last one to go marks the record ended instead of
// freeing it, so the test can look at it afterwards.
class RecordUse {
 public:
  RecordUse() = default;
  explicit RecordUse(Record& record) : record_(&record) { ++record.uses; }
  RecordUse(RecordUse&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  RecordUse& operator=(RecordUse&& other) noexcept {
    if (this != &other) {
      Reset();
      record_ = std::exchange(other.record_, nullptr);
    }
    return *this;
  }
  RecordUse(const RecordUse&) = delete;
  RecordUse& operator=(const RecordUse&) = delete;
  ~RecordUse() { Reset(); }

  Record* Get() const { return record_; }
  void Reset() {
    if (Record* const record = std::exchange(record_, nullptr); record != nullptr) {
      if (--record->uses == 0) ++record->ended;
    }
  }

 private:
  Record* record_ = nullptr;
};

using Table = HandleTable<RecordUse>;

std::uint32_t IndexOf(std::uint32_t value) { return value >> 16; }

// Records that outlive every table of a test, numbered from 0.
class Records {
 public:
  explicit Records(std::size_t count) : records_(new Record[count]) {}
  Record& operator[](std::size_t n) { return records_[n]; }
  Record* At(std::size_t n) { return &records_[n]; }

 private:
  std::unique_ptr<Record[]> records_;
};

class HandleTableTest : public ::testing::Test {
 protected:
  // Insert registers a new use of record `n`.
  std::uint32_t Insert(std::size_t n) { return table_.Insert(RecordUse(records_[n])); }
  Record* Lookup(std::uint32_t value) { return table_.Lookup(value).Get(); }
  Record* Remove(std::uint32_t value) { return table_.Remove(value).Get(); }

  Records records_{16};
  Table table_;
};

// ---- values -------------------------------------------------------------

TEST_F(HandleTableTest, FirstValuesTakeNewSlotsAtTheFirstGeneration) {
  EXPECT_EQ(Insert(1), 0x00018000u);
  EXPECT_EQ(Insert(2), 0x00028000u);
  EXPECT_EQ(Lookup(0x00018000u), records_.At(1));
  EXPECT_EQ(Lookup(0x00028000u), records_.At(2));
}

TEST_F(HandleTableTest, ReinsertAfterRemoveReusesTheSlotAtTheNextGeneration) {
  const std::uint32_t first = Insert(1);
  EXPECT_EQ(Remove(first), records_.At(1));
  EXPECT_EQ(Insert(2), 0x00018001u);
}

TEST_F(HandleTableTest, FreeSlotsAreReusedLastInFirstOut) {
  const std::uint32_t one = Insert(1);
  const std::uint32_t two = Insert(2);
  Insert(3);
  ASSERT_EQ(Remove(one), records_.At(1));
  ASSERT_EQ(Remove(two), records_.At(2));
  EXPECT_EQ(IndexOf(Insert(4)), 2u);
  EXPECT_EQ(IndexOf(Insert(5)), 1u);
  EXPECT_EQ(IndexOf(Insert(6)), 4u) << "no slot free: append";
}

TEST_F(HandleTableTest, StaleValueIsRefusedAfterItsSlotWasReused) {
  const std::uint32_t stale = Insert(1);
  ASSERT_EQ(Remove(stale), records_.At(1));
  const std::uint32_t current = Insert(2);
  ASSERT_EQ(IndexOf(current), IndexOf(stale));

  EXPECT_EQ(Lookup(stale), nullptr);
  EXPECT_EQ(Remove(stale), nullptr);
  // The refused calls left the new record alone.
  EXPECT_EQ(records_[2].uses, 1);
  EXPECT_EQ(Lookup(current), records_.At(2));
  EXPECT_EQ(Remove(current), records_.At(2));
}

TEST_F(HandleTableTest, UnregisteredValuesAreRefusedAndChangeNothing) {
  const std::uint32_t kept = Insert(1);
  const std::uint32_t removed = Insert(2);
  ASSERT_EQ(Remove(removed), records_.At(2));
  // Slot 2 is free at generation 0x8001: naming it with that generation
  // names a value that has not been issued yet.
  const std::uint32_t notYetIssued = removed + 1;
  const std::uint32_t kRefused[] = {0,           0x00008000u,  0x0000FFFFu, 0x00038000u,
                                    0xFFFF8000u, notYetIssued, removed};
  for (const std::uint32_t value : kRefused) {
    SCOPED_TRACE(::testing::Message() << std::hex << value);
    EXPECT_EQ(Lookup(value), nullptr);
    EXPECT_EQ(Remove(value), nullptr);
  }
  // The free list still holds slot 2 alone, at the generation it had.
  EXPECT_EQ(Insert(3), notYetIssued);
  EXPECT_EQ(IndexOf(Insert(4)), 3u);
  EXPECT_EQ(Lookup(kept), records_.At(1));
  EXPECT_EQ(records_[1].uses, 1) << "a refused call took or dropped a use";
}

TEST_F(HandleTableTest, GenerationWrapsFrom0xFFFFTo0AndStaysValid) {
  std::uint32_t value = Insert(0);
  while ((value & 0xFFFF) != 0xFFFF) {
    ASSERT_NE(Remove(value), nullptr);
    value = Insert(0);
  }
  EXPECT_EQ(value, 0x0001FFFFu);
  ASSERT_NE(Remove(value), nullptr);
  const std::uint32_t wrapped = Insert(1);
  EXPECT_EQ(wrapped, 0x00010000u);
  EXPECT_EQ(Lookup(wrapped), records_.At(1));
  EXPECT_EQ(Lookup(value), nullptr);
}

TEST_F(HandleTableTest, EmptyUseIsNotRegistered) {
  ::SetLastError(0);
  EXPECT_EQ(table_.Insert(RecordUse()), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Insert(1), 0x00018000u) << "nothing was used up";
}

// ---- uses -----------------------------------------------------------------

TEST_F(HandleTableTest, TableHoldsOneUseAndEachLookupHandsOutAnother) {
  const std::uint32_t value = Insert(1);
  EXPECT_EQ(records_[1].uses, 1);
  {
    const RecordUse first = table_.Lookup(value);
    const RecordUse second = table_.Lookup(value);
    EXPECT_EQ(records_[1].uses, 3);
  }
  EXPECT_EQ(records_[1].uses, 1);
  EXPECT_EQ(records_[1].ended, 0);
  RecordUse removed = table_.Remove(value);
  EXPECT_EQ(records_[1].uses, 1) << "Remove hands over the table's own use";
  removed.Reset();
  EXPECT_EQ(records_[1].ended, 1);
}

TEST_F(HandleTableTest, RecordRemovedWhileAUseIsHeldLivesUntilThatUseGoes) {
  const std::uint32_t value = Insert(1);
  RecordUse working = table_.Lookup(value);
  table_.Remove(value).Reset();
  EXPECT_EQ(records_[1].ended, 0) << "ended while a thread still worked on it";
  EXPECT_EQ(records_[1].uses, 1);
  EXPECT_EQ(Lookup(value), nullptr) << "no new use of a removed record";
  working.Reset();
  EXPECT_EQ(records_[1].ended, 1);
  EXPECT_EQ(records_[1].uses, 0);
}

TEST(HandleTableUnloadTest, TableThatGoesLeavesTheUsesItHeldAlone) {
  Records records(1);
  {
    Table table;
    ASSERT_NE(table.Insert(RecordUse(records[0])), 0u);
  }
  // At unload other threads may still run on the record: the table's use
  // must not be the one that ends it.
  EXPECT_EQ(records[0].uses, 1);
  EXPECT_EQ(records[0].ended, 0);
}

// ---- limits -----------------------------------------------------------------

TEST(HandleTableLimitTest, FullTableRefusesUntilASlotIsFreed) {
  Records records(Table::kMaxSlots + 1);
  Table table;
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 1; i <= Table::kMaxSlots; ++i) {
    values.push_back(table.Insert(RecordUse(records[i])));
    ASSERT_EQ(values.back(), (i << 16) | 0x8000u);
  }
  ::SetLastError(0);
  RecordUse refused(records[0]);
  EXPECT_EQ(table.Insert(std::move(refused)), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_USER_HANDLES));
  EXPECT_EQ(refused.Get(), records.At(0)) << "the refused use was not left to the caller";
  EXPECT_EQ(records[0].uses, 1);

  ASSERT_EQ(table.Remove(values[1233]).Get(), records.At(1234));
  EXPECT_EQ(table.Insert(std::move(refused)), (1234u << 16) | 0x8001u);
  EXPECT_EQ(table.Insert(RecordUse(records[0])), 0u);
  EXPECT_EQ(table.Lookup(values.back()).Get(), records.At(Table::kMaxSlots));
}

TEST(HandleTableGrowthTest, FailedGrowthLeavesTheTableConsistentAndUnlocked) {
  Records records(34);
  Table table;
  std::vector<std::uint32_t> values;
  for (std::size_t i = 1; i <= Table::kReservedSlots; ++i) {
    values.push_back(table.Insert(RecordUse(records[i])));
  }

  // The 33rd slot needs more room than was reserved.
  RecordUse refused(records[33]);
  ::SetLastError(0);
  {
    const testsupport::ScopedAllocationFailure failure(0);
    EXPECT_EQ(table.Insert(std::move(refused)), 0u);
    EXPECT_TRUE(failure.Failed());
  }
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  EXPECT_EQ(refused.Get(), records.At(33)) << "the refused use was not left to the caller";
  EXPECT_EQ(records[33].uses, 1);

  // Another thread can take the lock, and every record is where it was.
  std::thread other([&] {
    for (std::size_t i = 1; i <= Table::kReservedSlots; ++i) {
      EXPECT_EQ(table.Lookup(values[i - 1]).Get(), records.At(i));
    }
    EXPECT_EQ(table.Insert(std::move(refused)), 0x00218000u);
  });
  other.join();
}

// ---- threads ----------------------------------------------------------------

TEST(HandleTableConcurrencyTest, ThreadsNeverShareAValueOrSeeAnothersRecord) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  Records records(kThreads);
  Table table;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Record* const mine = records.At(t);
      for (int round = 0; round < kRounds; ++round) {
        const std::uint32_t value = table.Insert(RecordUse(*mine));
        if (table.Lookup(value).Get() != mine) ++mismatches;
        if (table.Remove(value).Get() != mine) ++mismatches;
        if (table.Lookup(value).Get() != nullptr) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(records[t].ended, kRounds) << "thread " << t << ": a use was lost or left over";
    EXPECT_EQ(records[t].uses, 0);
  }
}

// Threads look a record up again and again while it is removed: each finds
// it or nothing, and its uses end exactly once, after the last lookup's use
// has gone; a use taken after that would end it a second time.
TEST(HandleTableConcurrencyTest, LookupsRacingTheRemovalNeverReviveTheRecord) {
  constexpr int kReaders = 4;
  constexpr int kRounds = 200;
  Records records(kRounds);
  Table table;
  std::atomic<int> wrong{0};
  for (int round = 0; round < kRounds; ++round) {
    Record* const record = records.At(round);
    const std::uint32_t value = table.Insert(RecordUse(*record));
    std::atomic<int> started{0};
    std::atomic<bool> removed{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&] {
        ++started;
        // Some lookups after the removal, so that each round has both.
        for (int after = 0; after < 50; after += removed ? 1 : 0) {
          const RecordUse found = table.Lookup(value);
          if (found.Get() != nullptr && found.Get() != record) ++wrong;
          // Held here, so it cannot have ended.
          if (found.Get() != nullptr && record->ended != 0) ++wrong;
        }
      });
    }
    while (started < kReaders) std::this_thread::yield();
    table.Remove(value).Reset();
    removed = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(record->ended, 1) << "round " << round;
    EXPECT_EQ(record->uses, 0) << "round " << round;
  }
  EXPECT_EQ(wrong.load(), 0);
}

// ---- the process's tables -------------------------------------------------

// The process-wide tables, as a fresh process sees them: each counts its
// values on its own.
RYIPC_PEER_MAIN(FreshTables) {
  int failures = 0;
  auto newConnection = [] {
    return ConnectionUse::Adopt(new Connection(OpenedPipe(), ScopedHandle()));
  };
  const ClientHandle first = Registry().Insert(newConnection());
  const ClientHandle second = Registry().Insert(newConnection());
  PEER_CHECK(first == 0x00018000u);
  PEER_CHECK(second == 0x00028000u);
  PEER_CHECK(CloseClient(first));
  PEER_CHECK(Registry().Insert(newConnection()) == 0x00018001u);
  PEER_CHECK(Servers().Insert(ServerReference::Adopt(new ServerEndpoint())) == 0x00018000u);
  return failures;
}

TEST(ProcessTablesTest, FreshProcessIssuesTheFirstValuesInOrder) {
  EXPECT_EQ(testsupport::RunPeer("FreshTables"), 0);
}

}  // namespace
}  // namespace ryipc
