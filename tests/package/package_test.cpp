// package_test.cpp — the installed tree used as its users use it: the
// version resources of the installed files, the echo examples built by a
// consumer project (find_package) and by hand (pkg-config flags) run against
// each other, the C++ echo client on ryipc.hpp against the C echo server, and a
// program linked by lld-link through lib/ryipc.lib. The trees are made by
// the package fixtures (tests/package/*.cmake) under RYIPC_PACKAGE_TEST_DIR,
// given relative to this program's directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ryipc.h"
#include "support/pipe_names.h"
#include "support/program.h"

namespace {

using testsupport::Program;
using testsupport::RunProgram;

// Under(path) names `path` below the package test directory, relative to
// this program's directory, as testsupport::ProgramPath expects.
std::wstring Under(const std::wstring& path) {
  // The build may spell the directory with forward slashes. Turning them first keeps one separator
  // throughout, so "a/b" and "prefix\bin" join as "a\b\prefix\bin".
  std::wstring dir = RYIPC_PACKAGE_TEST_DIR;
  for (wchar_t& ch : dir) {
    if (ch == L'/') ch = L'\\';
  }
  return dir + L"\\" + path;
}

// Built from the header's macros, so a version bump needs no change here. Version 1.2.3 gives
// "1.2.3", with no fourth part, unlike the fixed info, whose last word is expected to be 0.
std::string VersionText() {
  return std::to_string(RYIPC_VERSION_MAJOR) + "." + std::to_string(RYIPC_VERSION_MINOR) + "." +
         std::to_string(RYIPC_VERSION_PATCH);
}

// ---- version resources of the installed files

struct VersionCase {
  // Relative to the installed prefix; SetUp puts "prefix\" in front.
  const wchar_t* file;
  const char* originalName;
  // Compared with the resource's file type, and also picks the test's name suffix at the
  // instantiation below.
  DWORD fileType;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.originalName; }

// SetUp loads the whole version resource into data_, and the tests then query that copy.
// VerQueryValueW returns pointers into the buffer, so data_ must not change while such a pointer
// is in use.
class VersionResourceTest : public testing::TestWithParam<VersionCase> {
 protected:
  void SetUp() override {
    const std::wstring path =
        testsupport::ProgramPath(Under(std::wstring(L"prefix\\") + GetParam().file));
    DWORD ignored = 0;
    // Zero means the call failed, and the fatal assertion then keeps the test body from querying
    // an empty buffer.
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource in the installed file, error " << ::GetLastError();
    data_.resize(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) << ::GetLastError();
  }

  std::string String(const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    // The middle part of the path names a language and code page. Strings stored under another
    // such key are not found.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(data_.data(), query.c_str(), &value, &length) || length == 0)
      return "<none>";
    const std::wstring wide(static_cast<const wchar_t*>(value));
    return std::string(wide.begin(), wide.end());  // the values are ASCII
  }

  std::vector<BYTE> data_;
};

TEST_P(VersionResourceTest, FixedInfoCarriesTheHeadersVersion) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data_.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto& info = *static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first, so minor precedes major here: version 1.2 gives 0x00010002.
  const DWORD high = MAKELONG(RYIPC_VERSION_MINOR, RYIPC_VERSION_MAJOR);
  // The patch number fills the high word and the fourth part stays 0: patch 3 gives 0x00030000.
  const DWORD low = MAKELONG(0, RYIPC_VERSION_PATCH);
  EXPECT_EQ(info.dwFileVersionMS, high);
  EXPECT_EQ(info.dwFileVersionLS, low);
  EXPECT_EQ(info.dwProductVersionMS, high);
  EXPECT_EQ(info.dwProductVersionLS, low);
  EXPECT_EQ(info.dwFileType, GetParam().fileType);
}

TEST_P(VersionResourceTest, StringsNameTheProductAndTheVersion) {
  EXPECT_EQ(String(L"ProductName"), "ryipc");
  EXPECT_EQ(String(L"FileVersion"), VersionText());
  EXPECT_EQ(String(L"ProductVersion"), VersionText());
  EXPECT_EQ(String(L"OriginalFilename"), GetParam().originalName);
  EXPECT_NE(String(L"FileDescription"), "<none>");
  EXPECT_NE(String(L"LegalCopyright").find("MIT"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Installed, VersionResourceTest,
                         testing::Values(VersionCase{L"bin\\ryipc.dll", "ryipc.dll", VFT_DLL},
                                         VersionCase{L"bin\\ryipcctl.exe", "ryipcctl.exe",
                                                     VFT_APP}),
                         [](const testing::TestParamInfo<VersionCase>& info) {
                           // The file names hold dots, which gtest does not allow in test names.
                           // Any type but VFT_DLL maps to "Ryipcctl", so a second application in
                           // the list would need a name of its own.
                           return std::string(info.param.fileType == VFT_DLL ? "Dll" : "Ryipcctl");
                         });

TEST(InstalledToolTest, VersionOptionPrintsTheHeadersVersion) {
  std::string out, err;
  ASSERT_EQ(RunProgram(Under(L"prefix\\bin\\ryipcctl.exe"), {L"--version"}, &out, &err), 0) << err;
  // Only the first line is compared. Without a line end, find_first_of returns npos and substr
  // takes the whole output.
  EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), "ryipcctl " + VersionText());
}

// ---- programs built against the installed tree

struct ConsumerCase {
  const char* name;
  const wchar_t* client;  // built by the consumer project, or by hand
  // When set, server and client both get the same key as their last argument.
  bool keyed;
};

void PrintTo(const ConsumerCase& c, std::ostream* os) { *os << c.name; }

class ConsumerTest : public testing::TestWithParam<ConsumerCase> {};

// The server is the CMake-built one in each case, including those with the by-hand client, so a
// failure in only some cases points at the client or the key.
TEST_P(ConsumerTest, EchoClientGetsItsTextBackFromTheEchoServer) {
  const std::wstring key = L"000102030405060708090a0b0c0d0e0f";
  const std::wstring pipe = testsupport::UniquePipeName();
  std::vector<std::wstring> serverArgs = {pipe};
  if (GetParam().keyed) serverArgs.push_back(key);
  Program server(Under(L"consumer\\cmake\\echo_server.exe"), serverArgs);
  // The client starts only after the server has reported that it listens; started earlier, it
  // could look for a pipe that does not exist yet.
  ASSERT_TRUE(server.WaitForOutput("listening")) << server.Errors();

  std::vector<std::wstring> clientArgs = {pipe, L"from an installed ryipc"};
  if (GetParam().keyed) clientArgs.push_back(key);
  std::string out, err;
  ASSERT_EQ(RunProgram(Under(GetParam().client), clientArgs, &out, &err), 0) << err;
  // 23 is the length of "from an installed ryipc", so the line end after the echoed text is left
  // out of the comparison.
  EXPECT_EQ(out.substr(0, 23), "from an installed ryipc");
}

INSTANTIATE_TEST_SUITE_P(
    Installed, ConsumerTest,
    testing::Values(
        ConsumerCase{"FindPackageClear", L"consumer\\cmake\\echo_client.exe", false},
        ConsumerCase{"FindPackageKeyed", L"consumer\\cmake\\echo_client.exe", true},
        ConsumerCase{"FindPackageCppClear", L"consumer\\cmake\\echo_client_cpp.exe", false},
        ConsumerCase{"FindPackageCppKeyed", L"consumer\\cmake\\echo_client_cpp.exe", true},
        ConsumerCase{"ByHandClear", L"consumer\\by-hand\\echo_client.exe", false},
        ConsumerCase{"ByHandKeyed", L"consumer\\by-hand\\echo_client.exe", true}),
    [](const testing::TestParamInfo<ConsumerCase>& info) { return std::string(info.param.name); });

TEST(MsvcImportLibraryTest, ProgramLinkedByLldLinkReachesEveryExport) {
  std::string out, err;
  // The exit code is the program's count of failed checks. This is an EXPECT, so the output is
  // examined below even when the code is not 0.
  EXPECT_EQ(RunProgram(Under(L"msvc-link\\msvc_link_check.exe"), {}, &out, &err), 0) << out << err;
  EXPECT_NE(out.find("all eleven exports reached through ryipc.lib"), std::string::npos) << out;
}

}  // namespace
