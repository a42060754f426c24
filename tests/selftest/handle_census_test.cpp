// handle_census_test.cpp — the handle census counts every handle an
// operation leaves open, however many and wherever the table has room.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "support/handle_census.h"
#include "unique_handle.h"

namespace {

// Owns the events of one test.
class Events {
 public:
  void Open(int count) {
    for (int i = 0; i < count; ++i) {
      ryipc::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      ASSERT_TRUE(event.IsValid()) << ::GetLastError();
      events_.push_back(std::move(event));
    }
  }
  void CloseAll() { events_.clear(); }
  // CloseOne closes the `i`th event, leaving a free value among the open.
  void CloseOne(std::size_t i) {
    events_.at(i).Reset();
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
  }

 private:
  std::vector<ryipc::UniqueHandle> events_;
};

TEST(HandleCensusTest, CountsOneLeakedHandle) {
  const int before = testsupport::CountOpenHandles();
  Events events;
  events.Open(1);
  EXPECT_EQ(testsupport::CountOpenHandles(), before + 1);
  events.CloseAll();
  EXPECT_EQ(testsupport::CountOpenHandles(), before);
}

// Many more new handles than the margin past the highest value seen: the
// probe follows them to the last one.
TEST(HandleCensusTest, CountsALeakLargerThanItsMargin) {
  const int leak = static_cast<int>(testsupport::kCensusMarginValues) * 3;
  const int before = testsupport::CountOpenHandles();
  Events events;
  events.Open(leak);
  EXPECT_EQ(testsupport::CountOpenHandles(), before + leak);
  events.CloseAll();
  EXPECT_EQ(testsupport::CountOpenHandles(), before);
}

// A handle that fills a hole left below the highest open value counts too.
TEST(HandleCensusTest, CountsAHandleThatFillsAHole) {
  Events events;
  events.Open(8);
  events.CloseOne(2);
  const int before = testsupport::CountOpenHandles();
  events.Open(1);
  EXPECT_EQ(testsupport::CountOpenHandles(), before + 1);
}

// LowestFreeValue is the lowest handle value that names no open handle.
HANDLE LowestFreeValue() {
  for (std::uintptr_t value = 4;; value += 4) {
    DWORD flags = 0;
    if (!::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      return reinterpret_cast<HANDLE>(value);
    }
  }
}

// What the census relies on to stop early: a new handle takes the lowest
// free value, here one that a closed handle left among the open ones.
TEST(HandleCensusTest, NewHandleTakesTheLowestFreeValue) {
  Events events;
  events.Open(8);
  events.CloseOne(3);
  const HANDLE lowest = LowestFreeValue();
  const ryipc::UniqueHandle next(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(next.Get(), lowest);
}

}  // namespace
