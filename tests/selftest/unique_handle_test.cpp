// unique_handle_test.cpp — UniqueHandle takes null and INVALID_HANDLE_VALUE
// for no handle, closes what it owns exactly once and keeps the thread's
// last error across the close; a move leaves the source empty.
#include "unique_handle.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace {

using ryipc::UniqueHandle;

static_assert(!std::is_copy_constructible_v<UniqueHandle>, "one owner per handle");
static_assert(!std::is_copy_assignable_v<UniqueHandle>, "one owner per handle");
static_assert(std::is_nothrow_move_constructible_v<UniqueHandle>, "movable into containers");
static_assert(std::is_nothrow_move_assignable_v<UniqueHandle>, "movable into containers");

HANDLE NewEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// IsOpen asks the system whether `handle` names an open handle of this
// process.
bool IsOpen(HANDLE handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) != FALSE;
}

TEST(UniqueHandleTest, NullAndInvalidHandleValueAreEmpty) {
  const UniqueHandle none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.Get(), nullptr);
  const UniqueHandle null(nullptr);
  EXPECT_FALSE(null.IsValid());
  const UniqueHandle invalid(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(invalid.IsValid());
  EXPECT_EQ(invalid.Get(), INVALID_HANDLE_VALUE) << "kept as given, for callers that compare";
}

// An empty owner closes nothing, so the last error is left alone too.
TEST(UniqueHandleTest, ResettingAnEmptyOwnerClosesNothing) {
  UniqueHandle invalid(INVALID_HANDLE_VALUE);
  ::SetLastError(0x2Au);
  invalid.Reset();
  EXPECT_EQ(::GetLastError(), 0x2Au);
  EXPECT_EQ(invalid.Get(), nullptr);
}

TEST(UniqueHandleTest, GoingOutOfScopeClosesTheHandle) {
  const HANDLE raw = NewEvent();
  ASSERT_NE(raw, nullptr) << ::GetLastError();
  {
    const UniqueHandle owner(raw);
    EXPECT_TRUE(owner.IsValid());
    EXPECT_EQ(owner.Get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueHandleTest, ResetClosesTheOldHandleAndOwnsTheNew) {
  const HANDLE first = NewEvent();
  const HANDLE second = NewEvent();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  UniqueHandle owner(first);
  owner.Reset(second);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_TRUE(IsOpen(second));
  EXPECT_EQ(owner.Get(), second);
  // The handle it already owns is not closed from under it.
  owner.Reset(second);
  EXPECT_TRUE(IsOpen(second));
  owner.Reset();
  EXPECT_FALSE(IsOpen(second));
  EXPECT_FALSE(owner.IsValid());
}

TEST(UniqueHandleTest, ReleaseGivesTheHandleUpOpen) {
  const HANDLE raw = NewEvent();
  ASSERT_NE(raw, nullptr);
  UniqueHandle owner(raw);
  const HANDLE released = owner.Release();
  EXPECT_EQ(released, raw);
  EXPECT_FALSE(owner.IsValid());
  owner.Reset();
  EXPECT_TRUE(IsOpen(raw));
  const UniqueHandle again(released);  // closes it at the end of the test
}

TEST(UniqueHandleTest, ClosingKeepsTheLastError) {
  UniqueHandle owner(NewEvent());
  ASSERT_TRUE(owner.IsValid());
  const HANDLE raw = owner.Get();
  ::SetLastError(ERROR_CRC);
  owner.Reset();
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_CRC));
  EXPECT_FALSE(IsOpen(raw));
}

// A close that fails sets an error of its own, which must not replace the
// one the failure being cleaned up after left.
TEST(UniqueHandleTest, AFailedCloseKeepsTheLastErrorToo) {
  const HANDLE raw = NewEvent();
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(
      ::SetHandleInformation(raw, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE));
  {
    const UniqueHandle owner(raw);
    ::SetLastError(ERROR_CRC);
  }
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_CRC));
  ASSERT_TRUE(IsOpen(raw)) << "the protected handle survived the close";
  ASSERT_TRUE(::SetHandleInformation(raw, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
  const UniqueHandle unprotected(raw);  // closes it at the end of the test
}

TEST(UniqueHandleTest, MoveLeavesTheSourceEmpty) {
  const HANDLE raw = NewEvent();
  ASSERT_NE(raw, nullptr);
  UniqueHandle source(raw);
  UniqueHandle moved(std::move(source));
  EXPECT_FALSE(source.IsValid());
  EXPECT_EQ(source.Get(), nullptr);
  EXPECT_EQ(moved.Get(), raw);
  source.Reset();
  EXPECT_TRUE(IsOpen(raw)) << "the empty source closed the handle it gave away";
}

TEST(UniqueHandleTest, MoveAssignmentClosesWhatTheTargetHeld) {
  const HANDLE held = NewEvent();
  const HANDLE given = NewEvent();
  ASSERT_NE(held, nullptr);
  ASSERT_NE(given, nullptr);
  UniqueHandle target(held);
  UniqueHandle source(given);
  target = std::move(source);
  EXPECT_FALSE(IsOpen(held));
  EXPECT_TRUE(IsOpen(given));
  EXPECT_EQ(target.Get(), given);
  EXPECT_FALSE(source.IsValid());
}

}  // namespace
