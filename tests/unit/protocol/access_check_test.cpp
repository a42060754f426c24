// access_check_test.cpp — a pipe client's token against a descriptor, on a
// real connected pipe: the verdicts, the thread's identity after every
// check, "could not check" kept apart from "denied", and the rights that a
// request code asks for.
#include "protocol/access_check.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "core/scoped.h"
#include "ryipc.h"
#include "support/pipe_pair.h"

namespace ryipc {
namespace {

ScopedLocalMemory<> FromSddl(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
      << ::GetLastError();
  return ScopedLocalMemory<>(descriptor);
}

// ThreadTokenError is ERROR_NO_TOKEN while the thread acts as itself.
DWORD ThreadTokenError() {
  HANDLE token = nullptr;
  if (::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    const ScopedHandle opened(token);
    return ERROR_SUCCESS;
  }
  return ::GetLastError();
}

// A connected pair: the overlapped server end on which the check runs, and
// a client end that has written one byte, which the server has read
// (impersonating a pipe client needs data read from it on some systems).
class AccessCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pipes_.Open(testsupport::PipeIo::kOverlapped, testsupport::PipeIo::kSynchronous))
        << ::GetLastError();
    DWORD count = 0;
    ASSERT_TRUE(::WriteFile(pipes_.Client(), "x", 1, &count, nullptr)) << ::GetLastError();

    const ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    char byte = 0;
    if (!::ReadFile(pipes_.Server(), &byte, 1, nullptr, &overlapped)) {
      ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    ASSERT_TRUE(::GetOverlappedResult(pipes_.Server(), &overlapped, &count, TRUE))
        << ::GetLastError();
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(ThreadTokenError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  }

  testsupport::PipePair pipes_;
};

// ---- verdicts -----------------------------------------------------------

// Every entry names Everyone (or a SID the client does not hold), so the
// verdicts do not depend on who the client is.
struct VerdictCase {
  const char* name;
  const wchar_t* sddl;
  bool read;       // FILE_READ_DATA (1) granted
  bool write;      // FILE_WRITE_DATA (2) granted
  bool readWrite;  // both (3) granted
};
void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const VerdictCase kVerdictCases[] = {
    {"AllowAll",              L"O:BAG:BAD:(A;;FA;;;WD)",               true,  true,  true},
    {"DenyAll",               L"O:BAG:BAD:(D;;FA;;;WD)",               false, false, false},
    {"DenyBeforeAllow",       L"O:BAG:BAD:(D;;FA;;;WD)(A;;FA;;;WD)",   false, false, false},
    {"ReadOnly",              L"O:BAG:BAD:(A;;FR;;;WD)",               true,  false, false},
    {"WriteOnly",             L"O:BAG:BAD:(A;;FW;;;WD)",               false, true,  false},
    {"ReadAndWriteApart",     L"O:BAG:BAD:(A;;0x1;;;WD)(A;;0x2;;;WD)", true,  true,  true},
    {"WriteDeniedReadAllowed", L"O:BAG:BAD:(D;;0x2;;;WD)(A;;FA;;;WD)", true,  false, false},
    // Generic rights count as the file mapping makes them.
    {"GenericAll",            L"O:BAG:BAD:(A;;GA;;;WD)",               true,  true,  true},
    {"GenericRead",           L"O:BAG:BAD:(A;;GR;;;WD)",               true,  false, false},
    {"GenericWrite",          L"O:BAG:BAD:(A;;GW;;;WD)",               false, true,  false},
    {"OnlyAnonymousAllowed",  L"O:BAG:BAD:(A;;FA;;;AN)",               false, false, false},
    {"EmptyDacl",             L"O:BAG:BAD:",                           false, false, false},
    {"NoDacl",                L"O:BAG:BA",                             true,  true,  true},
};
// clang-format on

class AccessVerdictTest : public AccessCheckTest,
                          public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(AccessVerdictTest, GrantsWhatTheDescriptorAllowsAndEndsAsItself) {
  const ScopedLocalMemory<> descriptor = FromSddl(GetParam().sddl);
  ASSERT_NE(descriptor, nullptr);
  const struct {
    DWORD desired;
    bool granted;
  } kChecks[] = {{1, GetParam().read}, {2, GetParam().write}, {3, GetParam().readWrite}};
  for (const auto& check : kChecks) {
    SCOPED_TRACE(::testing::Message() << "desired access " << check.desired);
    bool granted = !check.granted;
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(CheckClientAccess(pipes_.Server(), descriptor.get(), check.desired, granted))
        << "could not check: " << ::GetLastError();
    EXPECT_EQ(granted, check.granted);
    EXPECT_EQ(ThreadTokenError(), static_cast<DWORD>(ERROR_NO_TOKEN)) << "still impersonating";
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, AccessVerdictTest, ::testing::ValuesIn(kVerdictCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- could not check ------------------------------------------------------

TEST_F(AccessCheckTest, HandleThatIsNoPipeCannotBeCheckedAndGivesTheSystemsCode) {
  const ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.IsValid());
  if (::ImpersonateNamedPipeClient(event.Get())) {
    ::RevertToSelf();
    GTEST_SKIP() << "ImpersonateNamedPipeClient succeeds on an event on this system, so no "
                    "handle makes the impersonation fail";
  }
  const DWORD systemError = ::GetLastError();
  const ScopedLocalMemory<> allowAll = FromSddl(L"O:BAG:BAD:(A;;FA;;;WD)");
  bool granted = true;
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CheckClientAccess(event.Get(), allowAll.get(), FILE_READ_DATA, granted));
  EXPECT_EQ(::GetLastError(), systemError);
  EXPECT_FALSE(granted);
  EXPECT_EQ(ThreadTokenError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST_F(AccessCheckTest, DescriptorThatAccessCheckRefusesGivesItsCodeAndEndsAsItself) {
  // Without owner and group AccessCheck refuses the descriptor itself. What
  // it says is taken from the system, checking this thread's own token.
  const ScopedLocalMemory<> ownerless = FromSddl(L"D:(A;;FA;;;WD)");
  ASSERT_NE(ownerless, nullptr);
  DWORD systemError = ERROR_SUCCESS;
  {
    ASSERT_TRUE(::ImpersonateSelf(SecurityImpersonation)) << ::GetLastError();
    HANDLE raw = nullptr;
    const BOOL opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &raw);
    ::RevertToSelf();
    ASSERT_TRUE(opened) << ::GetLastError();
    const ScopedHandle token(raw);
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges{};
    DWORD privilegesLength = sizeof privileges;
    DWORD grantedAccess = 0;
    BOOL status = FALSE;
    if (::AccessCheck(ownerless.get(), token.Get(), FILE_READ_DATA, &mapping, &privileges,
                      &privilegesLength, &grantedAccess, &status)) {
      GTEST_SKIP() << "AccessCheck accepts a descriptor without owner and group here";
    }
    systemError = ::GetLastError();
  }

  bool granted = true;
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CheckClientAccess(pipes_.Server(), ownerless.get(), FILE_READ_DATA, granted));
  EXPECT_EQ(::GetLastError(), systemError);
  EXPECT_FALSE(granted) << "could not check is no grant";
  EXPECT_EQ(ThreadTokenError(), static_cast<DWORD>(ERROR_NO_TOKEN)) << "still impersonating";
}

// ---- a thread that impersonates already ------------------------------------

// ThreadTokenId is the id of the thread's token: the token object itself,
// not only whose it is. 0 when the thread has none.
ULONGLONG ThreadTokenId() {
  HANDLE raw = nullptr;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &raw)) return 0;
  const ScopedHandle token(raw);
  TOKEN_STATISTICS statistics{};
  DWORD length = 0;
  if (!::GetTokenInformation(token.Get(), TokenStatistics, &statistics, sizeof statistics,
                             &length)) {
    ADD_FAILURE() << "TokenStatistics: " << ::GetLastError();
    return 0;
  }
  return (ULONGLONG{static_cast<DWORD>(statistics.TokenId.HighPart)} << 32) |
         statistics.TokenId.LowPart;
}

// A thread that lowered its identity before serving keeps it, whether the
// check grants, denies or cannot run (AccessCheck refusing the descriptor).
TEST_F(AccessCheckTest, ThreadThatImpersonatedGetsItsOwnTokenBackWhateverTheOutcome) {
  const wchar_t* const kDescriptors[] = {L"O:BAG:BAD:(A;;FA;;;WD)", L"O:BAG:BAD:(D;;FA;;;WD)",
                                         L"D:(A;;FA;;;WD)"};
  for (const wchar_t* sddl : kDescriptors) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(sddl)));
    const ScopedLocalMemory<> descriptor = FromSddl(sddl);
    ASSERT_NE(descriptor, nullptr);
    ASSERT_TRUE(::ImpersonateSelf(SecurityImpersonation)) << ::GetLastError();
    const ULONGLONG own = ThreadTokenId();
    EXPECT_NE(own, 0u);
    bool granted = false;
    CheckClientAccess(pipes_.Server(), descriptor.get(), FILE_READ_DATA, granted);
    EXPECT_EQ(ThreadTokenId(), own) << "the thread's own token was not put back";
    ASSERT_TRUE(::RevertToSelf());
  }
}

// ---- the rights a code asks for ---------------------------------------------

TEST(DesiredAccessTest, OnlyTheAccessBitsOfACodeAskForRights) {
  struct Case {
    DWORD code;
    DWORD desired;
  };
  // clang-format off
  const Case kCases[] = {
      {0x10000000, FILE_READ_DATA},
      {0x20000000, FILE_WRITE_DATA},
      {0x30000000, FILE_READ_DATA | FILE_WRITE_DATA},
      {0x08000000, 0},  // separate buffers
      {0x00000000, 0},
      {0xC7FFFFFF, 0},  // every other bit
      {0xFFFFFFFF, FILE_READ_DATA | FILE_WRITE_DATA},
      {0x18000001, FILE_READ_DATA},
      {0xA0000010, FILE_WRITE_DATA},
  };
  // clang-format on
  for (const Case& c : kCases) {
    EXPECT_EQ(DesiredAccessOf(c.code), c.desired) << std::hex << "code 0x" << c.code;
  }
  static_assert(FILE_READ_DATA == 1 && FILE_WRITE_DATA == 2, "the rights checked");
}

}  // namespace
}  // namespace ryipc
