// pipe_factory_test.cpp — the DACL that live pipe instances carry, their
// path and modes, the token the DACL is built from, and failures of both
// construction and instance creation.
#include "pipe/pipe_factory.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/scoped.h"
#include "support/pipe_client.h"
#include "support/pipe_names.h"
#include "support/platform.h"
#include "support/well_known_sid.h"
#include "unique_handle.h"

namespace ryipc {
namespace {

using testsupport::SidBytes;
using testsupport::WellKnownSid;

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "(unprintable SID)";
  const ScopedLocalMemory<wchar_t> owner(text);
  return std::string(text, text + ::wcslen(text));  // SID strings are ASCII
}

SidBytes CopySid(PSID sid) {
  const auto* bytes = static_cast<const BYTE*>(sid);
  return SidBytes(bytes, bytes + ::GetLengthSid(sid));
}

// TokenInformation reads a TOKEN_USER, TOKEN_OWNER or TOKEN_GROUPS of `token`.
std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type) {
  DWORD size = 0;
  ::GetTokenInformation(token, type, nullptr, 0, &size);
  std::vector<BYTE> information(size);
  EXPECT_TRUE(::GetTokenInformation(token, type, information.data(), size, &size))
      << ::GetLastError();
  return information;
}

SidBytes OwnerOf(HANDLE token) {
  const std::vector<BYTE> owner = TokenInformation(token, TokenOwner);
  if (owner.empty()) return {};
  return CopySid(reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner);
}

SidBytes ProcessOwner() {
  HANDLE raw = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) << ::GetLastError();
  const ScopedHandle token(raw);
  return OwnerOf(token.Get());
}

enum class Who { kNetwork, kLocalSystem, kOwner, kEveryone, kAnonymous };

struct ExpectedAce {
  BYTE type;
  DWORD mask;
  Who who;
};
constexpr ExpectedAce kDenyNetwork{ACCESS_DENIED_ACE_TYPE, 0x001F01FF, Who::kNetwork};
constexpr ExpectedAce kAllowLocalSystem{ACCESS_ALLOWED_ACE_TYPE, 0x001F01FF, Who::kLocalSystem};
constexpr ExpectedAce kAllowOwner{ACCESS_ALLOWED_ACE_TYPE, 0x001F01FF, Who::kOwner};
constexpr ExpectedAce kAllowEveryone{ACCESS_ALLOWED_ACE_TYPE, 0x0012019B, Who::kEveryone};
constexpr ExpectedAce kAllowAnonymous{ACCESS_ALLOWED_ACE_TYPE, 0x0012019B, Who::kAnonymous};

// ExpectedSids holds the SID that each entry should name; the owner is
// whatever the token in question says, never a fixed SID.
struct ExpectedSids {
  explicit ExpectedSids(SidBytes ownerSid)
      : network(WellKnownSid(WinNetworkSid)),
        localSystem(WellKnownSid(WinLocalSystemSid)),
        owner(std::move(ownerSid)),
        everyone(WellKnownSid(WinWorldSid)),
        anonymous(WellKnownSid(WinAnonymousSid)) {}

  const SidBytes& Of(Who who) const {
    switch (who) {
      case Who::kNetwork: return network;
      case Who::kLocalSystem: return localSystem;
      case Who::kOwner: return owner;
      case Who::kEveryone: return everyone;
      case Who::kAnonymous: return anonymous;
    }
    return owner;
  }

  SidBytes network, localSystem, owner, everyone, anonymous;
};

// ExpectEntries checks `dacl` entry by entry: kind, no inheritance flags,
// mask, SID, order, and that nothing follows.
void ExpectEntries(const ACL* dacl, const std::vector<ExpectedAce>& expected,
                   const ExpectedSids& sids) {
  ASSERT_NE(dacl, nullptr) << "no DACL: everyone would be granted everything";
  ASSERT_EQ(dacl->AceCount, expected.size());
  for (DWORD i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "entry " << i);
    void* raw = nullptr;
    ASSERT_TRUE(::GetAce(const_cast<ACL*>(dacl), i, &raw)) << ::GetLastError();
    // Allowed and denied entries share one layout.
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    const PSID sid = const_cast<DWORD*>(&ace->SidStart);
    const SidBytes& expectedSid = sids.Of(expected[i].who);
    EXPECT_EQ(ace->Header.AceType, expected[i].type);
    EXPECT_EQ(ace->Header.AceFlags, 0);
    EXPECT_EQ(ace->Mask, expected[i].mask);
    EXPECT_TRUE(::EqualSid(sid, const_cast<BYTE*>(expectedSid.data())))
        << SidText(sid) << " where " << SidText(const_cast<BYTE*>(expectedSid.data()))
        << " was expected";
  }
}

// LiveDacl is the DACL as the system stored it for an open instance.
struct LiveDacl {
  ScopedLocalMemory<> descriptor;
  PACL dacl = nullptr;
};

LiveDacl ReadDacl(HANDLE pipe) {
  LiveDacl result;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, &result.dacl, nullptr, &descriptor);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  result.descriptor.reset(descriptor);
  return result;
}

// RevertOnExit ends the thread's impersonation however the test ends.
struct RevertOnExit {
  RevertOnExit() = default;
  RevertOnExit(const RevertOnExit&) = delete;
  RevertOnExit& operator=(const RevertOnExit&) = delete;
  ~RevertOnExit() { ::RevertToSelf(); }
};

struct DaclCase {
  const char* name;
  DWORD pipeAccessFlags;
  std::vector<ExpectedAce> entries;
};
void PrintTo(const DaclCase& c, std::ostream* out) { *out << c.name; }

const DaclCase kDaclCases[] = {
    {"NoBits", 0x0, {kDenyNetwork, kAllowLocalSystem, kAllowOwner, kAllowEveryone}},
    {"AdmitNetwork", 0x1, {kAllowLocalSystem, kAllowOwner, kAllowEveryone}},
    {"AdmitAnonymous",
     0x2,
     {kDenyNetwork, kAllowLocalSystem, kAllowOwner, kAllowEveryone, kAllowAnonymous}},
    {"AdmitBoth", 0x3, {kAllowLocalSystem, kAllowOwner, kAllowEveryone, kAllowAnonymous}},
    // The other bits change nothing.
    {"OtherBitsOnly", 0xFFFFFFFC, {kDenyNetwork, kAllowLocalSystem, kAllowOwner, kAllowEveryone}},
    {"OtherBitsAndAdmitNetwork", 0x80000005, {kAllowLocalSystem, kAllowOwner, kAllowEveryone}},
    {"OtherBitsAndAdmitAnonymous",
     0x0000FF06,
     {kDenyNetwork, kAllowLocalSystem, kAllowOwner, kAllowEveryone, kAllowAnonymous}},
    {"AllBits", 0xFFFFFFFF, {kAllowLocalSystem, kAllowOwner, kAllowEveryone, kAllowAnonymous}},
};

class PipeDaclTest : public ::testing::TestWithParam<DaclCase> {};

TEST_P(PipeDaclTest, LiveInstanceCarriesTheEntriesInOrderInAnExactlySizedAcl) {
  const ExpectedSids sids(ProcessOwner());
  ASSERT_FALSE(sids.owner.empty());
  const std::wstring name = testsupport::UniquePipeName();
  NamePipeFactoryImpl<wchar_t> factory(name.c_str(), GetParam().pipeAccessFlags);
  const ScopedHandle pipe(factory.createInstance());
  ASSERT_TRUE(pipe.IsValid()) << ::GetLastError();

  const LiveDacl live = ReadDacl(pipe.Get());
  ExpectEntries(live.dacl, GetParam().entries, sids);

  // The ACL header, then per entry the entry without its SID and the SID.
  std::size_t expectedSize = 8;
  for (const ExpectedAce& entry : GetParam().entries) {
    expectedSize += 8 + sids.Of(entry.who).size();
  }
  EXPECT_EQ(factory.daclSize(), expectedSize);
  EXPECT_EQ(factory.dacl()->AclSize, expectedSize);
}

INSTANTIATE_TEST_SUITE_P(AccessFlags, PipeDaclTest, ::testing::ValuesIn(kDaclCases),
                         [](const auto& info) { return std::string(info.param.name); });

// PipeFactoryTest gives every test its own pipe name.
class PipeFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { pipeName_ = testsupport::UniquePipeName(); }
  const std::wstring& PipeName() const { return pipeName_; }
  std::wstring PipePath() const { return testsupport::PipePath(pipeName_); }

 private:
  std::wstring pipeName_;
};

TEST_F(PipeFactoryTest, ImpersonatingThreadUsesTheOwnerOfItsOwnToken) {
  const SidBytes processOwner = ProcessOwner();
  ASSERT_TRUE(::ImpersonateSelf(SecurityImpersonation)) << ::GetLastError();
  RevertOnExit revert;
  HANDLE raw = nullptr;
  ASSERT_TRUE(
      ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, TRUE, &raw))
      << ::GetLastError();
  const ScopedHandle threadToken(raw);

  // The impersonation token starts as a copy of the process token; give it
  // another owner, one of the SIDs the token may name as owner, so that
  // the DACL shows which token was read.
  DWORD ownerChangeError = ERROR_SUCCESS;
  std::vector<PSID> candidates;
  const std::vector<BYTE> user = TokenInformation(threadToken.Get(), TokenUser);
  candidates.push_back(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  const std::vector<BYTE> groupBuffer = TokenInformation(threadToken.Get(), TokenGroups);
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(groupBuffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if ((groups->Groups[i].Attributes & SE_GROUP_OWNER) != 0) {
      candidates.push_back(groups->Groups[i].Sid);
    }
  }
  for (const PSID candidate : candidates) {
    if (::EqualSid(candidate, const_cast<BYTE*>(processOwner.data()))) continue;
    TOKEN_OWNER owner{candidate};
    if (::SetTokenInformation(threadToken.Get(), TokenOwner, &owner, sizeof owner)) break;
    ownerChangeError = ::GetLastError();
  }
  const SidBytes threadOwner = OwnerOf(threadToken.Get());

  NamePipeFactoryImpl<wchar_t> factory(PipeName().c_str(), 0);
  ASSERT_TRUE(::RevertToSelf()) << ::GetLastError();
  const ScopedHandle pipe(factory.createInstance());
  ASSERT_TRUE(pipe.IsValid()) << ::GetLastError();
  ExpectEntries(ReadDacl(pipe.Get()).dacl, kDaclCases[0].entries, ExpectedSids(threadOwner));

  if (threadOwner == processOwner) {
    SKIP_UNDER_WINE(
        "it refuses to change a token's owner (SetTokenInformation(TokenOwner) "
        "failed with "
        << ownerChangeError << "), so the DACL cannot show which token was read");
    if (candidates.empty() || ownerChangeError == ERROR_SUCCESS) {
      GTEST_SKIP() << "this user's token has no group it may own objects as, so the thread "
                      "token's owner cannot differ from the process token's";
    }
    ADD_FAILURE() << "SetTokenInformation(TokenOwner) failed with " << ownerChangeError;
  }
}

TEST_F(PipeFactoryTest, ThreadTokenThatCannotBeOpenedFailsTheConstructionWithItsCode) {
  // At the anonymous level the thread holds a token that may not be opened,
  // which must not send the factory to the process token.
  ASSERT_TRUE(::ImpersonateSelf(SecurityAnonymous)) << ::GetLastError();
  RevertOnExit revert;
  HANDLE raw = nullptr;
  if (::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &raw)) {
    const ScopedHandle opened(raw);
    GTEST_SKIP() << "an anonymous-level thread token can be opened on this system";
  }
  const DWORD systemError = ::GetLastError();
  ASSERT_NE(systemError, static_cast<DWORD>(ERROR_NO_TOKEN));

  try {
    NamePipeFactoryImpl<wchar_t> factory(PipeName().c_str(), 0);
    ADD_FAILURE() << "the factory was built from some other token";
  } catch (const WindowsError& error) {
    EXPECT_EQ(error.errorCode, systemError);
  }
}

template <typename CharT>
class PipePathTest : public ::testing::Test {};
using CharTypes = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(PipePathTest, CharTypes);

TYPED_TEST(PipePathTest, InstancesOpenAtTheLocalPipePrefixAndTheName) {
  const auto name = testsupport::PipeNameTraits<TypeParam>::UniqueName();
  NamePipeFactoryImpl<TypeParam> factory(name.c_str(), 0);
  // A narrow name, ASCII here, is widened.
  const std::wstring wideName(name.begin(), name.end());
  EXPECT_EQ(factory.pipePath(), testsupport::PipePath(wideName));

  // Every instance of the factory is a listening instance at that path.
  std::vector<ScopedHandle> instances;
  std::vector<UniqueHandle> clients;
  for (int i = 0; i < 2; ++i) {
    instances.emplace_back(factory.createInstance());
    ASSERT_TRUE(instances.back().IsValid()) << ::GetLastError();
    clients.push_back(testsupport::OpenClient(wideName));
    EXPECT_TRUE(clients.back().IsValid()) << "client " << i << ": " << ::GetLastError();
  }
}

TEST_F(PipeFactoryTest, InstanceIsAnOverlappedMessagePipeReadInBytesWithFourKiBBuffers) {
  NamePipeFactoryImpl<wchar_t> factory(PipeName().c_str(), 0);
  const ScopedHandle pipe(factory.createInstance());
  ASSERT_TRUE(pipe.IsValid()) << ::GetLastError();

  DWORD type = 0, outSize = 0, inSize = 0;
  // The instance limit is not compared: Windows reports unlimited as 255,
  // Wine as 0xFFFFFFFF.
  ASSERT_TRUE(::GetNamedPipeInfo(pipe.Get(), &type, &outSize, &inSize, nullptr))
      << ::GetLastError();
  EXPECT_EQ(type, static_cast<DWORD>(PIPE_SERVER_END | PIPE_TYPE_MESSAGE));
  EXPECT_EQ(outSize, 4096u);
  EXPECT_EQ(inSize, 4096u);

  DWORD state = 0;
  ASSERT_TRUE(::GetNamedPipeHandleStateW(pipe.Get(), &state, nullptr, nullptr, nullptr, nullptr, 0))
      << ::GetLastError();
  EXPECT_EQ(state & (PIPE_READMODE_MESSAGE | PIPE_NOWAIT), 0u) << "byte read mode, blocking";

  DWORD handleFlags = 0;
  ASSERT_TRUE(::GetHandleInformation(pipe.Get(), &handleFlags)) << ::GetLastError();
  EXPECT_EQ(handleFlags & HANDLE_FLAG_INHERIT, 0u);

  // Only an overlapped instance can leave a connect pending.
  const ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.IsValid());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  EXPECT_FALSE(::ConnectNamedPipe(pipe.Get(), &overlapped));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  ::CancelIo(pipe.Get());
  DWORD transferred = 0;
  EXPECT_FALSE(::GetOverlappedResult(pipe.Get(), &overlapped, &transferred, TRUE));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

// CreateLikeTheFactory creates an instance as the factory does, for the
// reference of what the system says.
HANDLE CreateLikeTheFactory(const std::wstring& path, DWORD maxInstances) {
  return ::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, maxInstances, 4096,
                            4096, 5000, nullptr);
}

TEST_F(PipeFactoryTest, UnusableNameFailsEachInstanceWithTheSystemsError) {
  // The system decides what is unusable: a path longer than the 256
  // characters it allows, which the factory's own name check lets through.
  const std::wstring tooLong(300, L'x');
  const ScopedHandle reference(
      CreateLikeTheFactory(testsupport::PipePath(tooLong), PIPE_UNLIMITED_INSTANCES));
  const DWORD systemError = ::GetLastError();
  if (reference.IsValid()) GTEST_SKIP() << "this system accepts a 300-character pipe name";

  NamePipeFactoryImpl<wchar_t> factory(tooLong.c_str(), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(factory.createInstance(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), systemError) << "attempt " << attempt;
  }
}

TEST_F(PipeFactoryTest, FactoryStaysUsableAfterAFailedInstance) {
  // An instance that allows no second one makes the name busy.
  ScopedHandle blocker(CreateLikeTheFactory(PipePath(), 1));
  ASSERT_TRUE(blocker.IsValid()) << ::GetLastError();
  const ScopedHandle reference(CreateLikeTheFactory(PipePath(), PIPE_UNLIMITED_INSTANCES));
  const DWORD systemError = ::GetLastError();
  if (reference.IsValid()) GTEST_SKIP() << "this system does not enforce the instance limit";

  NamePipeFactoryImpl<wchar_t> factory(PipeName().c_str(), 0);
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(factory.createInstance(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), systemError);

  blocker.Reset();
  const ScopedHandle pipe(factory.createInstance());
  EXPECT_TRUE(pipe.IsValid()) << ::GetLastError();
}

}  // namespace
}  // namespace ryipc
