// turn_test.cpp — one holder of a turn at a time: a free turn is taken at
// once, a waiter gets it when it is given back, a wait ends on its cancel
// event or its stop and leaves the turn to the others, and the holder's own
// second take is refused instead of waiting for itself.
#include "core/turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/events.h"
#include "support/watchdog.h"

namespace ryipc {
namespace {

using testsupport::ScopedEvent;

constexpr DWORD kPending = 0xFFFFFFFFu;

// TakeOnThread runs Take(cancel, stop) on a thread of its own; the thread
// gives the turn back at once if it got it.
DWORD TakeOnThread(Turn& turn, HANDLE cancel, HANDLE stop) {
  DWORD result = kPending;
  std::thread([&] {
    result = turn.Take(cancel, stop);
    if (result == Turn::kTaken) turn.Give();
  }).join();
  return result;
}

TEST(TurnTest, FreeTurnIsTakenAtOnceAndGivenBack) {
  Turn turn;
  ScopedEvent cancel;
  ScopedEvent stop;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(turn.Take(nullptr, nullptr), Turn::kTaken) << "round " << round;
    turn.Give();
  }
  // A free turn is taken without looking at the events: the callers look at
  // their handle's state once they hold it.
  ::SetEvent(cancel.Get());
  ::SetEvent(stop.Get());
  EXPECT_EQ(turn.Take(cancel.Get(), stop.Get()), Turn::kTaken);
  turn.Give();
  EXPECT_EQ(TakeOnThread(turn, nullptr, nullptr), Turn::kTaken) << "left held by the first thread";
}

TEST(TurnTest, WaiterGetsTheTurnOnceItIsGivenBack) {
  Turn turn;
  ScopedEvent stop;
  const testsupport::Watchdog watchdog(stop.Get());  // a waiter never woken fails
  ASSERT_EQ(turn.Take(nullptr, nullptr), Turn::kTaken);
  std::atomic<DWORD> result{kPending};
  std::thread waiter([&] {
    result = turn.Take(nullptr, stop.Get());
    if (result == Turn::kTaken) turn.Give();
  });
  // Only gives the waiter the chance to take a turn it must not get.
  ::Sleep(100);
  EXPECT_EQ(result.load(), kPending) << "taken while another thread held it";
  turn.Give();
  waiter.join();
  EXPECT_EQ(result.load(), Turn::kTaken);
}

TEST(TurnTest, HoldersSecondTakeIsRefusedWith1131AndLeavesItHeld) {
  Turn turn;
  ScopedEvent signalled;
  ::SetEvent(signalled.Get());
  ASSERT_EQ(turn.Take(nullptr, nullptr), Turn::kTaken);
  EXPECT_EQ(turn.Take(nullptr, nullptr), static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
  EXPECT_EQ(turn.Take(signalled.Get(), signalled.Get()),
            static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
  // Still held, once: another thread waits, and one Give frees it.
  EXPECT_EQ(TakeOnThread(turn, signalled.Get(), nullptr),
            static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  turn.Give();
  EXPECT_EQ(TakeOnThread(turn, nullptr, nullptr), Turn::kTaken);
}

// ---- waits that end without the turn ----------------------------------------

struct EndedWaitCase {
  const char* name;
  bool cancel;  // the waiter's cancel event is signalled
  bool stop;    // the waiter's stop is signalled
  bool before;  // ... before the waiter comes, else while it waits
  DWORD result;
};
void PrintTo(const EndedWaitCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const EndedWaitCase kEndedWaitCases[] = {
    {"Cancelled",           true,  false, false, ERROR_OPERATION_ABORTED},
    {"Stopped",             false, true,  false, Turn::kStopped},
    {"CancelledEarly",      true,  false, true,  ERROR_OPERATION_ABORTED},
    // The handle's close wins over the caller's cancel.
    {"CancelledAndStopped", true,  true,  true,  Turn::kStopped},
};
// clang-format on

class EndedWaitTest : public ::testing::TestWithParam<EndedWaitCase> {};

// The waiter leaves without the turn, which stays with its holder and goes
// to the next waiter when given back: the ended wait took no wake-up with
// it.
TEST_P(EndedWaitTest, WaiterLeavesWithoutTheTurnAndTheNextWaiterGetsIt) {
  const EndedWaitCase& c = GetParam();
  Turn turn;
  ScopedEvent cancel;
  ScopedEvent stop;
  ScopedEvent neverStop;
  const testsupport::Watchdog watchdog(neverStop.Get());
  ASSERT_EQ(turn.Take(nullptr, nullptr), Turn::kTaken);
  auto signal = [&] {
    if (c.cancel) ::SetEvent(cancel.Get());
    if (c.stop) ::SetEvent(stop.Get());
  };
  if (c.before) signal();

  std::atomic<DWORD> ended{kPending};
  std::thread first([&] {
    ended = turn.Take(cancel.Get(), stop.Get());
    if (ended == Turn::kTaken) turn.Give();
  });
  std::atomic<DWORD> next{kPending};
  std::thread second([&] {
    next = turn.Take(nullptr, neverStop.Get());
    if (next == Turn::kTaken) turn.Give();
  });
  ::Sleep(100);  // lets both start waiting; if not, the results are the same
  if (!c.before) signal();
  first.join();
  EXPECT_EQ(ended.load(), c.result);
  EXPECT_EQ(next.load(), kPending) << "taken while the first thread held it";

  turn.Give();
  second.join();
  EXPECT_EQ(next.load(), Turn::kTaken);
  EXPECT_EQ(TakeOnThread(turn, nullptr, nullptr), Turn::kTaken);
}

INSTANTIATE_TEST_SUITE_P(Ways, EndedWaitTest, ::testing::ValuesIn(kEndedWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- many threads -------------------------------------------------------------

struct ContentionCase {
  const char* name;
  // Threads that give up at once when they would wait: their cancel event
  // is signalled from the start.
  int givingUp;
};
void PrintTo(const ContentionCase& c, std::ostream* out) { *out << c.name; }

const ContentionCase kContentionCases[] = {{"AllWait", 0}, {"SomeGiveUp", 4}};

class TurnContentionTest : public ::testing::TestWithParam<ContentionCase> {};

// Threads take and give one turn over and over: never two hold it at once,
// every take that succeeded is seen, and no wait ends otherwise than taken
// or, for those that give up, cancelled. A wake-up lost to a thread that
// gave up would leave a waiter hanging until the watchdog stops it.
TEST_P(TurnContentionTest, NeverTwoHoldersAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  Turn turn;
  ScopedEvent giveUp;
  ::SetEvent(giveUp.Get());
  ScopedEvent stop;
  const testsupport::Watchdog watchdog(stop.Get());
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> unexpected{0};
  std::atomic<int> taken{0};
  int counted = 0;  // changed only under the turn
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    const HANDLE cancel = t < GetParam().givingUp ? giveUp.Get() : nullptr;
    threads.emplace_back([&, cancel] {
      for (int round = 0; round < kRounds; ++round) {
        const DWORD result = turn.Take(cancel, stop.Get());
        if (result != Turn::kTaken) {
          if (result != ERROR_OPERATION_ABORTED || cancel == nullptr) ++unexpected;
          continue;
        }
        if (++inside != 1) ++overlaps;
        ++counted;
        if (round % 16 == 0) std::this_thread::yield();  // others come to wait
        --inside;
        ++taken;
        turn.Give();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(unexpected.load(), 0) << "a wait ended otherwise, or the watchdog stopped it";
  EXPECT_EQ(counted, taken.load());
  EXPECT_GE(taken.load(), (kThreads - GetParam().givingUp) * kRounds);
}

INSTANTIATE_TEST_SUITE_P(Mixes, TurnContentionTest, ::testing::ValuesIn(kContentionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ryipc
