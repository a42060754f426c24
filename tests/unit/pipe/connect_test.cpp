// connect_test.cpp — the client's pipe path, the busy-pipe budget and the
// out-of-memory paths of a connect.
#include "pipe/connect.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "connection.h"
#include "load_time_state.h"
#include "support/allocation_failure.h"
#include "support/handle_census.h"
#include "support/pipe_names.h"
#include "support/raw_pipe.h"

namespace ryipc {
namespace {

TEST(ClientPipePathTest, LocalAndRemoteForms) {
  EXPECT_EQ(ClientPipePath<wchar_t>(nullptr, L"svc"), L"\\\\.\\pipe\\svc");
  EXPECT_EQ(ClientPipePath<wchar_t>(L"host", L"svc"), L"\\\\host\\pipe\\svc");
  EXPECT_EQ(ClientPipePath<wchar_t>(L"", L"svc"), L"\\\\\\pipe\\svc")
      << "an empty server name counts";
  EXPECT_EQ(ClientPipePath<char>(nullptr, "a b\\c"), "\\\\.\\pipe\\a b\\c")
      << "names are not examined";
  EXPECT_EQ(ClientPipePath<char>("10.0.0.1", ""), "\\\\10.0.0.1\\pipe\\");
}

// Wine ignores the quality of service, so the level cannot be seen on a
// real open here; the flags that every open passes are checked instead,
// against the values of the Win32 documentation rather than the macros.
TEST(ClientOpenFlagsTest, OverlappedWithAQualityOfServiceOfIdentification) {
  constexpr DWORD kOverlapped = 0x40000000;      // FILE_FLAG_OVERLAPPED
  constexpr DWORD kSqosPresent = 0x00100000;     // SECURITY_SQOS_PRESENT
  constexpr DWORD kIdentification = 0x00010000;  // SecurityIdentification << 16
  // Nothing else: no context tracking (0x40000), no effective-only (0x80000),
  // and not the impersonation (0x20000) or delegation (0x30000) level.
  EXPECT_EQ(kClientOpenFlags, kOverlapped | kSqosPresent | kIdentification);
}

TEST(BusyBudgetTest, EachWaitIsChargedItsTicksPlusOne) {
  struct Case {
    const char* name;
    DWORD timeout, start, now, remaining;
  };
  // clang-format off
  const Case kCases[] = {
      {"Partly spent",        1000,       500,        700,        799},
      {"Exactly spent",       1000,       500,        1499,       1},
      {"Overspent",           1000,       500,        9000,       1},
      {"Instant wait",        10,         42,         42,         9},
      {"Tick counter wraps",  1000,       0xFFFFFFF0, 0x00000010, 967},
      {"No limit",            0xFFFFFFFF, 100,        5100,       0xFFFFFFFF - 5001},
      {"Default wait",        0,          100,        5100,       1},  // 0 is never a later budget
      {"Two left",            2,          7,          7,          1},
  };
  // clang-format on
  for (const Case& c : kCases) {
    BusyBudget budget(c.timeout);
    budget.Spend(c.start, c.now);
    EXPECT_EQ(budget.Remaining(), c.remaining) << c.name;
    EXPECT_EQ(budget.CanWait(), c.remaining != 1) << c.name;
  }
  EXPECT_FALSE(BusyBudget(1).CanWait()) << "1 never waits";
  EXPECT_TRUE(BusyBudget(0).CanWait());
}

// Fails each allocation of a connect in turn: first those of the path (and
// of the widened names of the narrow form) (1287), then the record's, after
// the pipe and the connection's event were made (14). Neither may leave the
// client end, or any other handle, open.
template <typename CharT>
class ConnectMemoryTest : public ::testing::Test {};
using CharTypes = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(ConnectMemoryTest, CharTypes);

TYPED_TEST(ConnectMemoryTest, EachFailedAllocationFailsWithItsCodeAndLeavesNothingOpen) {
  const std::wstring name = testsupport::UniquePipeName();
  const std::basic_string<TypeParam> nameAsGiven(name.begin(), name.end());  // ASCII
  auto server = std::make_unique<testsupport::RawPipe>(testsupport::kServerEnd, name);
  ASSERT_TRUE(server->IsValid());
  std::vector<DWORD> errors;
  ClientHandle handle = 0;
  for (int skip = 0; handle == 0 && skip < 10; ++skip) {
    const int handlesBefore = testsupport::CountOpenHandles();
    {
      testsupport::ScopedAllocationFailure failure(skip);
      handle = Connect<TypeParam>(nullptr, nameAsGiven.c_str(), 1);
    }
    if (handle != 0) break;
    errors.push_back(::GetLastError());
    EXPECT_EQ(testsupport::CountOpenHandles(), handlesBefore) << "skip " << skip;
    DWORD available = 0;
    const bool stillConnected =
        ::PeekNamedPipe(server->Get(), nullptr, 0, nullptr, &available, nullptr);
    const DWORD peekError = ::GetLastError();
    EXPECT_FALSE(stillConnected) << "the client end was left open, skip " << skip;
    if (peekError == ERROR_BROKEN_PIPE) {
      EXPECT_EQ(errors.back(), static_cast<DWORD>(ERROR_OUTOFMEMORY)) << "opened, then closed";
      server.reset();  // a listening instance again, in place of the closing one
      server = std::make_unique<testsupport::RawPipe>(testsupport::kServerEnd, name);
    }
  }
  ASSERT_NE(handle, 0u) << ::testing::PrintToString(errors);
  EXPECT_TRUE(CloseClient(handle));
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors.back(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  errors.pop_back();
  for (const DWORD error : errors) EXPECT_EQ(error, static_cast<DWORD>(ERROR_UNIDENTIFIED_ERROR));
}

TEST(ConnectTest, NewConnectionHasNoKeyAndNoServer) {
  const std::wstring name = testsupport::UniquePipeName();
  testsupport::RawPipe server(testsupport::kServerEnd, name);
  const ClientHandle handle = Connect<wchar_t>(nullptr, name.c_str(), 1);
  ASSERT_NE(handle, 0u);
  const ConnectionUse record = Registry().Lookup(handle);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->channel.pipe.IsValid());
  EXPECT_TRUE(record->channel.completionEvent.IsValid());
  EXPECT_EQ(record->cipher, nullptr);
  EXPECT_FALSE(record->server);
  EXPECT_TRUE(CloseClient(handle));
}

}  // namespace
}  // namespace ryipc
