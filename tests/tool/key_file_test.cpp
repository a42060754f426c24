// key_file_test.cpp — the warning of `--key-file` about a key file that
// other users can read: the groups that each descriptor lets read, on
// descriptors built here, and the warning end to end on files made with
// those descriptors.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "group_rights.h"
#include "support/pipe_names.h"
#include "support/platform.h"
#include "support/program.h"
#include "unique_handle.h"

namespace {

using Groups = std::vector<std::string>;

struct LocalFreeDeleter {
  void operator()(void* block) const { ::LocalFree(block); }
};
using LocalBlock = std::unique_ptr<void, LocalFreeDeleter>;

// This process's user, as SDDL names it.
std::wstring UserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return L"";
  const ryipc::UniqueHandle token(raw);
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!::GetTokenInformation(token.Get(), TokenUser, buffer, sizeof buffer, &size)) return L"";
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    return L"";
  }
  const LocalBlock owner(text);
  return text;
}

// DescriptorFrom makes a descriptor from SDDL in which %U stands for this
// process's user; a null `sddl` gives one with a NULL DACL (which Wine's
// SDDL reader turns into an empty one).
LocalBlock DescriptorFrom(const wchar_t* sddl) {
  if (sddl == nullptr) {
    LocalBlock descriptor(::LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
    if (descriptor == nullptr ||
        !::InitializeSecurityDescriptor(descriptor.get(), SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(descriptor.get(), TRUE, nullptr, FALSE)) {
      return nullptr;
    }
    return descriptor;
  }
  std::wstring text = sddl;
  for (std::size_t at; (at = text.find(L"%U")) != std::wstring::npos;) {
    text.replace(at, 2, UserSid());
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor,
                                                         nullptr);
  return LocalBlock(descriptor);
}

// DaclText is a descriptor's DACL in SDDL, without the flag that protects
// it from inheritance, which Wine does not keep and which does not change
// who gets in.
std::wstring DaclText(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* raw = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &raw, nullptr)) {
    return L"";
  }
  const LocalBlock owner(raw);
  std::wstring text = raw;
  if (text.compare(0, 3, L"D:P") == 0) text.erase(2, 1);
  return text;
}

const Groups kEveryGroup = {"Everyone", "Users", "Authenticated Users", "Guests", "Interactive"};

struct ReadersCase {
  const char* name;
  const wchar_t* sddl;  // see DescriptorFrom
  Groups readers;       // the groups whose members can read the file
  bool onFile;          // also made as a file and read by ryipcctl
  bool readable;        // by this user, who then gets the key from it
  bool nonAsciiPath;
};
void PrintTo(const ReadersCase& c, std::ostream* out) { *out << c.name; }

// WD Everyone, BU Users, AU Authenticated Users, BG Guests, IU Interactive;
// FR file read, FW file write, FX file execute, WD and WO as rights write
// the DACL and the owner; GR and GA generic read and all. Every member of a
// group also holds Everyone, so a deny to Everyone reaches them all. The
// rows with this user and system alone, and with Everyone reading and
// executing besides, are DACLs that Wine keeps on a file.
const ReadersCase kReadersCases[] = {
    {"ThisUserAndSystemOnly", L"D:P(A;;FA;;;SY)(A;;FA;;;%U)", {}, true, true, false},
    {"EveryoneReadsAndExecutes", L"D:P(A;;FA;;;SY)(A;;FA;;;%U)(A;;0x1200a9;;;WD)", kEveryGroup,
     true, true, false},
    {"AdministratorsAndSystemOnly", L"D:P(A;;FA;;;BA)(A;;FA;;;SY)", {}, true, false, false},
    {"EveryoneReads", L"D:P(A;;FR;;;WD)", kEveryGroup, true, true, false},
    {"UsersRead", L"D:P(A;;FR;;;BU)", {"Users"}, true, false, false},
    {"AuthenticatedUsersRead", L"D:P(A;;FR;;;AU)", {"Authenticated Users"}, true, false, false},
    {"GuestsRead", L"D:P(A;;FR;;;BG)", {"Guests"}, true, false, false},
    {"InteractiveReads", L"D:P(A;;FR;;;IU)", {"Interactive"}, true, false, false},
    {"ReadDataAlone", L"D:P(A;;0x1;;;BU)", {"Users"}, true, false, false},
    {"GenericRead", L"D:P(A;;GR;;;WD)", kEveryGroup, false, false, false},
    {"GenericAll", L"D:P(A;;GA;;;AU)", {"Authenticated Users"}, false, false, false},
    {"WriteOnly", L"D:P(A;;FW;;;WD)", {}, true, false, false},
    {"ExecuteOnly", L"D:P(A;;FX;;;BU)", {}, true, false, false},
    {"RewritingTheDacl", L"D:P(A;;WD;;;BG)", {"Guests"}, true, false, false},
    {"TakingOwnership", L"D:P(A;;WO;;;IU)", {"Interactive"}, true, false, false},
    {"DenyBeforeTheGrant", L"D:P(D;;FR;;;WD)(A;;FR;;;WD)", {}, true, false, false},
    {"DenyAfterTheGrant", L"D:P(A;;FR;;;WD)(D;;FR;;;WD)", kEveryGroup, true, true, false},
    {"DenyToEveryoneBeforeAGroupsGrant", L"D:P(D;;FA;;;WD)(A;;FR;;;BU)", {}, true, false, false},
    {"DenyToEveryoneAfterAGroupsGrant",
     L"D:P(A;;FR;;;BU)(D;;FA;;;WD)",
     {"Users"},
     true,
     false,
     false},
    {"DenyToOneGroupOnly",
     L"D:P(D;;FR;;;BU)(A;;FR;;;WD)",
     {"Everyone", "Authenticated Users", "Guests", "Interactive"},
     true,
     false,
     false},
    {"DenyOfAnotherRightOnly", L"D:P(D;;WD;;;BU)(A;;FA;;;BU)", {"Users"}, true, false, false},
    {"InheritOnlyGrant", L"D:P(A;OICIIO;FR;;;WD)(A;;FA;;;SY)", {}, true, false, false},
    {"InheritOnlyDeny", L"D:P(D;OICIIO;FR;;;WD)(A;;FR;;;WD)", kEveryGroup, true, true, false},
    {"InheritedGrant", L"D:(A;ID;FR;;;BU)", {"Users"}, false, false, false},
    {"EmptyDacl", L"D:P", {}, true, false, false},
    {"NullDacl", nullptr, kEveryGroup, true, true, false},
    {"NoDacl", L"O:BA", kEveryGroup, false, false, false},
    {"OwnedByUsers", L"O:BUD:P(A;;FA;;;SY)", {"Users"}, false, false, false},
    {"OwnerRightsLimitTheOwner", L"O:BUD:P(A;;FA;;;SY)(A;;RC;;;OW)", {}, false, false, false},
    {"NonAsciiPathThisUserOnly", L"D:P(A;;FA;;;SY)(A;;FA;;;%U)", {}, true, true, true},
    {"NonAsciiPathEveryoneReads", L"D:P(A;;FA;;;SY)(A;;FA;;;%U)(A;;0x1200a9;;;WD)", kEveryGroup,
     true, true, true},
};

class KeyFileReadersTest : public ::testing::TestWithParam<ReadersCase> {};

TEST_P(KeyFileReadersTest, TheDescriptorLetsExactlyTheseGroupsRead) {
  const LocalBlock descriptor = DescriptorFrom(GetParam().sddl);
  ASSERT_NE(descriptor, nullptr) << ::GetLastError();
  EXPECT_EQ(ryipcctl::GroupsThatCanRead(descriptor.get()), GetParam().readers);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, KeyFileReadersTest, ::testing::ValuesIn(kReadersCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A conditional grant (which SDDL under Wine cannot write) counts as a
// grant: its condition may well hold.
TEST(KeyFileDaclTest, AConditionalGrantCounts) {
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof everyone;
  ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize));
  // The ACE: header, mask, SID, then the condition ("artx" and a byte
  // that means nothing, padded); only the first three are read here.
  const DWORD aceSize = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + sidSize + 8;
  std::vector<BYTE> buffer(sizeof(ACL) + aceSize);
  auto* acl = reinterpret_cast<ACL*>(buffer.data());
  ASSERT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
  auto* header = reinterpret_cast<ACE_HEADER*>(buffer.data() + sizeof(ACL));
  header->AceType = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
  header->AceSize = static_cast<WORD>(aceSize);
  const ACCESS_MASK mask = FILE_GENERIC_READ;
  std::memcpy(header + 1, &mask, sizeof mask);
  std::memcpy(reinterpret_cast<BYTE*>(header + 1) + sizeof mask, everyone, sidSize);
  std::memcpy(reinterpret_cast<BYTE*>(header + 1) + sizeof mask + sidSize, "artx", 4);
  acl->AceCount = 1;
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
  EXPECT_EQ(ryipcctl::GroupsThatCanRead(&descriptor), kEveryGroup);
}

// The same rule on real files, each made with its descriptor and read by
// `ryipcctl call --key-file`, which warns before it reads the key. A file
// system that does not keep a DACL as given cannot show that row: Wine
// keeps a file's DACL in its Unix mode bits, where the entries of groups,
// deny and inherit-only entries and a NULL DACL are lost.
class KeyFileWarningTest : public ::testing::TestWithParam<ReadersCase> {};

TEST_P(KeyFileWarningTest, RyipcctlWarnsExactlyWhenOthersCanRead) {
  const ReadersCase& c = GetParam();
  const LocalBlock descriptor = DescriptorFrom(c.sddl);
  ASSERT_NE(descriptor, nullptr) << ::GetLastError();

  const std::wstring pipe = testsupport::UniquePipeName();
  const std::wstring path = pipe + (c.nonAsciiPath ? L".cl\u00e9.\u5bc6\u94a5" : L".key");
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  {
    const ryipc::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes,
                                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.IsValid()) << ::GetLastError();
    const char key[] = "000102030405060708090a0b0c0d0e0f\r\n";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.Get(), key, sizeof key - 1, &written, nullptr));
  }
  // Closed before ryipcctl opens it: the handle above shares nothing. Wine
  // shows a file whose mode bits deny its owner writing as read-only, which
  // DeleteFileW refuses.
  struct Remove {
    const std::wstring& path;
    ~Remove() {
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(path.c_str());
    }
  } remove{path};

  PSECURITY_DESCRIPTOR raw = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, nullptr, nullptr, &raw),
            static_cast<DWORD>(ERROR_SUCCESS));
  const LocalBlock kept(raw);
  if (DaclText(kept.get()) != DaclText(descriptor.get())) {
    SKIP_UNDER_WINE("it keeps the DACL " << testing::PrintToString(DaclText(kept.get()))
                                         << " of a file made with "
                                         << testing::PrintToString(DaclText(descriptor.get())));
    FAIL() << "the file's DACL is not the one it was made with";
  }

  std::string out, err;
  const int exitCode = testsupport::RunProgram(
      L"ryipcctl.exe", {L"call", L"--pipe", pipe, L"--data", L"x", L"--key-file", path}, &out,
      &err);
  if (c.readable) {
    // No server: the call fails after the key has been read.
    EXPECT_EQ(exitCode, 1) << err;
    EXPECT_NE(err.find("2 (ERROR_FILE_NOT_FOUND)"), std::string::npos) << err;
  }
  std::string named;
  for (const std::string& group : c.readers) named += (named.empty() ? "" : ", ") + group;
  const std::size_t warning = err.find("warning: other users can read the key file");
  if (c.readers.empty()) {
    EXPECT_EQ(warning, std::string::npos) << err;
  } else {
    EXPECT_NE(warning, std::string::npos) << err;
    EXPECT_NE(err.find("(" + named + ")"), std::string::npos) << err;
  }
}

std::vector<ReadersCase> FileCases() {
  std::vector<ReadersCase> cases;
  for (const ReadersCase& c : kReadersCases) {
    if (c.onFile) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, KeyFileWarningTest, ::testing::ValuesIn(FileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
