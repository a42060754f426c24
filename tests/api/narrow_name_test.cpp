// narrow_name_test.cpp — RyIpcConnect and RyIpcCreateServer with narrow
// names in the process's ANSI code page: a name that converts reaches the
// pipe of its UTF-16 form, one that does not (a lone lead byte of a
// double-byte code page) is refused with 123 on both sides.
//
// The cases are those of the code page the process runs under. Under Wine
// that follows the locale, so CTest runs this test once more under each
// double-byte code page (AnsiCodePage*.NarrowPipeNames), naming the code
// page it must get in RYIPC_TEST_ANSI_CODE_PAGE.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "ryipc.h"
#include "support/pipe_names.h"

namespace {

// A narrow name is a unique ASCII name followed by `suffix`; `wideSuffix`
// is what the suffix converts to (null: it does not convert).
struct NarrowNameCase {
  UINT codePage;
  const char* name;
  std::string suffix;
  const wchar_t* wideSuffix;
};

// clang-format off
const NarrowNameCase kNarrowNameCases[] = {
    // code page, name,                         suffix,           wide suffix
    {1252,  "Accented",                         "\xE9t\xE9",      L"\u00e9t\u00e9"},
    {1252,  "ByteWithoutALetter",               "\x81",           L"\u0081"},
    {932,   "KanjiWithABackslashTrailByte",     "\x95\x5C",       L"\u8868"},
    {932,   "LoneLeadByteAtTheEnd",             "\x95",           nullptr},
    {932,   "LeadByteBeforeADot",               "\x81.x",         nullptr},
    // Should the lead byte vanish, the name is the unique name itself.
    {932,   "ClimbEndingInALoneLeadByte",       "\\x\\..\x95",    nullptr},
    {936,   "HanWithABackslashTrailByte",       "\x81\x5C",       L"\u4E57"},
    {936,   "LoneLeadByteAtTheEnd",             "\xC4",           nullptr},
    {936,   "ClimbEndingInALoneLeadByte",       "\\x\\..\xC4",    nullptr},
    {949,   "Hangul",                           "\xB0\xA1",       L"\uAC00"},
    {949,   "LeadByteBeforeABackslash",         "\xB0\\x",        nullptr},
    {949,   "ClimbEndingInALoneLeadByte",       "\\x\\..\xB0",    nullptr},
    {950,   "HanWithABackslashTrailByte",       "\xA5\x5C",       L"\u529F"},
    {950,   "LoneLeadByteAtTheEnd",             "\xA4",           nullptr},
    {950,   "ClimbEndingInALoneLeadByte",       "\\x\\..\xA4",    nullptr},
    {65001, "Accented",                         "\xC3\xA9",       L"\u00e9"},
    {65001, "ClimbEndingInALoneLeadByte",       "\\x\\..\xC3",    nullptr},
};
// clang-format on

// RequiredCodePage is the code page that RYIPC_TEST_ANSI_CODE_PAGE names,
// or 0 when it is not set.
UINT RequiredCodePage() {
  wchar_t value[16] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"RYIPC_TEST_ANSI_CODE_PAGE", value, 16);
  return length == 0 || length >= 16 ? 0 : static_cast<UINT>(std::wcstoul(value, nullptr, 10));
}

TEST(NarrowPipeNameTest, NamesConvertFromTheAnsiCodePageOrAreRefusedWith123) {
  const UINT codePage = ::GetACP();
  if (const UINT required = RequiredCodePage(); required != 0) {
    ASSERT_EQ(codePage, required) << "the run asked for another ANSI code page";
  }
  int ran = 0;
  for (const NarrowNameCase& c : kNarrowNameCases) {
    if (c.codePage != codePage) continue;
    SCOPED_TRACE(c.name);
    ++ran;
    const std::wstring unique = testsupport::UniquePipeName();
    const std::string narrow = std::string(unique.begin(), unique.end()) + c.suffix;
    if (c.wideSuffix == nullptr) {
      // A server at the unique name, which a lax conversion could reach.
      const ServerHandle bystander = RyIpcCreateServerEx(unique.c_str(), nullptr, 0);
      ASSERT_NE(bystander, nullptr) << ::GetLastError();
      const ClientHandle client = RyIpcConnect(narrow.c_str(), 1);
      EXPECT_EQ(client, 0u) << "the name reached a pipe";
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
      if (client != 0) RyIpcCloseClient(client);
      const ServerHandle server = RyIpcCreateServer(narrow.c_str());
      EXPECT_EQ(server, nullptr);
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
      if (server != nullptr) RyIpcCloseServer(server);
      EXPECT_TRUE(RyIpcCloseServer(bystander));
      continue;
    }
    // The narrow server is the wide name's, and the narrow client reaches it.
    const ServerHandle server = RyIpcCreateServer(narrow.c_str());
    ASSERT_NE(server, nullptr) << ::GetLastError();
    const ClientHandle wideClient = RyIpcConnectEx(nullptr, (unique + c.wideSuffix).c_str(), 1);
    EXPECT_NE(wideClient, 0u) << ::GetLastError();
    // The client is there already, so this does not wait; it makes the
    // next listening instance.
    const ClientHandle first = RyIpcWaitForConnect(server, nullptr);
    EXPECT_NE(first, 0u) << ::GetLastError();
    const ClientHandle narrowClient = RyIpcConnect(narrow.c_str(), 1);
    EXPECT_NE(narrowClient, 0u) << ::GetLastError();
    const ClientHandle second = narrowClient != 0 ? RyIpcWaitForConnect(server, nullptr) : 0;
    EXPECT_NE(second, 0u) << ::GetLastError();
    for (const ClientHandle handle : {wideClient, first, narrowClient, second}) {
      if (handle != 0) RyIpcCloseClient(handle);
    }
    EXPECT_TRUE(RyIpcCloseServer(server));
  }
  if (ran == 0) GTEST_SKIP() << "no cases for the ANSI code page " << codePage;
}

}  // namespace
