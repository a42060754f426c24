// key_file_test.cpp — the warning of `--key-file` about a key file that
// other users can read: the DACL rule on descriptors built here, and the
// warning end to end on files made with a given DACL.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "key_file.h"
#include "support/pipe_names.h"
#include "support/program.h"
#include "unique_handle.h"

namespace {

// Descriptor owns a security descriptor made from SDDL.
class Descriptor {
 public:
  explicit Descriptor(const wchar_t* sddl) {
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor_,
                                                           nullptr);
  }
  ~Descriptor() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  PSECURITY_DESCRIPTOR Get() const { return descriptor_; }
  const ACL* Dacl() const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted);
    return dacl;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

TEST(KeyFileDaclTest, ReadByEveryoneUsersOrAuthenticatedUsersCounts) {
  struct Case {
    const wchar_t* sddl;
    bool othersRead;
  };
  const Case kCases[] = {
      {L"D:P(A;;FA;;;BA)(A;;FA;;;SY)", false},        // administrators and system only
      {L"D:P(A;;FR;;;WD)", true},                     // Everyone
      {L"D:P(A;;FR;;;BU)", true},                     // Users
      {L"D:P(A;;FR;;;AU)", true},                     // Authenticated Users
      {L"D:P(A;;GR;;;WD)", true},                     // generic read
      {L"D:P(A;;GA;;;AU)", true},                     // generic all
      {L"D:P(A;;0x1;;;BU)", true},                    // FILE_READ_DATA alone
      {L"D:P(A;;FW;;;WD)", false},                    // write, no read
      {L"D:P(D;;FR;;;WD)(A;;FR;;;WD)", false},        // a deny first takes it back
      {L"D:P(A;;FR;;;WD)(D;;FR;;;WD)", true},         // a deny after comes too late
      {L"D:P(A;OICIIO;FR;;;WD)(A;;FA;;;BA)", false},  // inherit-only: not for this file
      {L"D:P", false},                                // empty DACL: nobody
  };
  // A NULL DACL lets everybody in.
  EXPECT_TRUE(ryipcctl::DaclLetsOthersRead(nullptr));
  for (const Case& c : kCases) {
    Descriptor descriptor(c.sddl);
    ASSERT_NE(descriptor.Get(), nullptr) << testing::PrintToString(std::wstring(c.sddl));
    EXPECT_EQ(ryipcctl::DaclLetsOthersRead(descriptor.Dacl()), c.othersRead)
        << testing::PrintToString(std::wstring(c.sddl));
  }
}

// The same rule on real files: one readable by Everyone, one that is not,
// each made with its DACL and read back by `ryipcctl call --key-file`.
// Under Wine a file's DACL lives in its Unix mode bits, where only the
// Everyone entry survives; Users and Authenticated Users are shown on the
// built descriptors above.
TEST(KeyFileDaclTest, KeyFileReadableByOthersEarnsOneWarning) {
  struct Case {
    const wchar_t* sddl;
    bool warned;
  };
  const Case kCases[] = {
      {L"D:P(A;;FA;;;BA)(A;;FA;;;SY)", false},
      {L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;WD)", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.sddl)));
    const std::wstring pipe = testsupport::UniquePipeName();
    const std::wstring path = pipe + L".key";
    Descriptor descriptor(c.sddl);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.Get(), FALSE};
    ryipc::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(file.Get(), INVALID_HANDLE_VALUE);
    const char key[] = "000102030405060708090a0b0c0d0e0f\n";
    DWORD written = 0;
    ::WriteFile(file.Get(), key, sizeof key - 1, &written, nullptr);
    file.Reset();  // unshared: ryipcctl opens it only once it is closed

    std::string out, err;
    // No server: the call fails after the key has been read.
    const int exitCode = testsupport::RunProgram(
        L"ryipcctl.exe", {L"call", L"--pipe", pipe, L"--data", L"x", L"--key-file", path}, &out,
        &err);
    ::DeleteFileW(path.c_str());
    EXPECT_EQ(exitCode, 1) << err;
    EXPECT_NE(err.find("2 (ERROR_FILE_NOT_FOUND)"), std::string::npos) << err;
    EXPECT_EQ(err.find("warning: other users can read the key file") != std::string::npos, c.warned)
        << err;
  }
}

}  // namespace
