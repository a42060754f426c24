// pipe_name_test.cpp — which client names stay inside the pipe namespace:
// a table of names in both widths, and every short path of tricky
// components checked against the system's own normalisation.
#include "pipe/pipe_name.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipe/connect.h"
#include "pipe/narrow_name.h"

namespace ryipc {
namespace {

struct NameCase {
  const wchar_t* serverName;  // null: this machine
  const wchar_t* pipeName;
  bool inside;
};
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << "server "
       << (c.serverName ? ::testing::PrintToString(std::wstring(c.serverName)) : "null")
       << ", pipe " << ::testing::PrintToString(std::wstring(c.pipeName));
}

// clang-format off
const NameCase kNameCases[] = {
    // Names that reach a pipe today.
    {nullptr,      L"svc",                       true},
    {nullptr,      L"a.b",                       true},
    {nullptr,      L"a..b",                      true},
    {nullptr,      L"..a",                       true},
    {nullptr,      L"a..",                       true},   // trimmed to "a"
    {nullptr,      L".hidden",                   true},
    {nullptr,      L"dir\\svc",                  true},
    {nullptr,      L"dir/svc",                   true},
    {nullptr,      L"\\\\svc",                   true},   // runs of separators are one
    {nullptr,      L"./svc",                     true},
    {nullptr,      L"a\\..\\b",                  true},
    {nullptr,      L"..\\pipe\\svc",             true},   // back into the pipe root
    {nullptr,      L"../PiPe/svc",               true},
    // A component that a separator follows loses one trailing dot.
    {nullptr,      L"..\\pipe.\\svc",            true},
    {nullptr,      L"../PIPE./svc",              true},
    {nullptr,      L"a\\..\\..\\pipe.\\b\\svc",  true},
    {L"host",      L"..\\pipe.\\svc",            true},
    {nullptr,      L".. x",                      true},   // not only dots and spaces
    {nullptr,      L"\u00e9t\u00e9\\\u6f22\u5b57", true},
    {nullptr,      L"C:\\file",                  true},   // a pipe called that
    {L".",         L"svc",                       true},
    {L"host",      L"svc",                       true},
    {L"10.0.0.1",  L"a\\..\\svc",                true},
    {L"host.example", L"svc",                    true},
    // Names that leave it, or name nothing inside it.
    {nullptr,      L"..\\C:\\file.txt",          false},
    {nullptr,      L"../C:/file.txt",            false},
    {nullptr,      L"a\\..\\..\\C:\\f",          false},
    {nullptr,      L"..\\pipe",                  false},  // the pipe root itself
    {nullptr,      L"..\\pipes\\svc",            false},
    {nullptr,      L"..\\pipe..\\svc",           false},  // "pipe." after the trim
    {nullptr,      L"..\\pipe \\svc",            false},  // spaces inside a path stay
    {nullptr,      L"..\\pipe. \\svc",           false},
    {nullptr,      L"..\\pipe.",                 false},  // the pipe root itself
    {nullptr,      L"..\\pipe.\\..\\C:\\f",      false},
    {nullptr,      L"..\\p\u0131pe\\svc",        false},  // only ASCII "pipe" counts
    {nullptr,      L"..",                        false},
    {nullptr,      L"",                          false},
    {nullptr,      L"\\",                        false},
    {nullptr,      L".",                         false},
    {nullptr,      L"a\\..",                     false},
    {nullptr,      L"a\\...",                    false},  // unclear: dots and spaces
    {nullptr,      L"... \\C:\\f",               false},
    {nullptr,      L".. \\C:\\f",                false},
    {nullptr,      L" ..\\C:\\f",                false},
    {L".",         L"..\\C:\\f",                 false},
    {L"host",      L"..\\..\\other\\share\\f",   false},
    // Server names that are no server, or carry a path of their own.
    {L"",          L"svc",                       false},
    {L"?",         L"svc",                       false},
    {L"..",        L"svc",                       false},
    {L". ",        L"svc",                       false},
    {L"host\\c$",  L"svc",                       false},
    {L"host/c$",   L"svc",                       false},
    {L".\\C:",     L"svc",                       false},
};
// clang-format on

class PipeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PipeNameTest, WideAndNarrowFormsAgree) {
  const NameCase& c = GetParam();
  EXPECT_EQ(StaysInPipeNamespace(c.serverName, c.pipeName), c.inside);

  // The narrow form, for the names that every ANSI code page carries,
  // widened as the narrow exports widen it.
  const std::wstring wide = c.pipeName;
  const std::wstring server = c.serverName ? c.serverName : L"";
  for (const wchar_t ch : wide + server) {
    if (ch > 0x7F) return;
  }
  const std::string narrow(wide.begin(), wide.end());
  const std::string narrowServer(server.begin(), server.end());
  std::wstring widenedPipe, widenedServer;
  ASSERT_TRUE(WidenName(narrow.c_str(), CP_ACP, widenedPipe));
  ASSERT_TRUE(WidenName(narrowServer.c_str(), CP_ACP, widenedServer));
  EXPECT_EQ(widenedPipe, wide);
  EXPECT_EQ(
      StaysInPipeNamespace(c.serverName ? widenedServer.c_str() : nullptr, widenedPipe.c_str()),
      c.inside);
}

INSTANTIATE_TEST_SUITE_P(Names, PipeNameTest, ::testing::ValuesIn(kNameCases));

// FullPath is the system's normalisation of `path`.
std::wstring FullPath(const std::wstring& path) {
  std::vector<wchar_t> buffer(1024);
  const DWORD length =
      ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  EXPECT_GT(length, 0u) << ::GetLastError();
  EXPECT_LT(length, buffer.size());
  return std::wstring(buffer.data(), length < buffer.size() ? length : 0);
}

// InsidePipeRoot tells whether a normalised local path names something
// below "\\.\pipe\".
bool InsidePipeRoot(const std::wstring& full) {
  const std::wstring prefix = L"\\\\.\\pipe\\";
  if (full.size() <= prefix.size()) return false;
  return ::CompareStringOrdinal(full.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// Every name of up to four components from a set of tricky ones, joined by
// either separator: whatever the check lets through, the system normalises
// to a path inside "\\.\pipe\"; and what the system keeps inside is refused
// only for the readings the check takes as climbing.
TEST(PipeNameSystemTest, WhatPassesStaysInsideAfterTheSystemsNormalisation) {
  const std::vector<std::wstring> kParts = {L"a",  L"pipe", L"PIPE.", L"pipe..", L".",
                                            L"..", L"...",  L". ",    L".. ",    L" ",
                                            L"a.", L"C:",   L"a..b"};
  const std::wstring kSeparators[] = {L"\\", L"/", L"\\\\"};
  std::size_t checked = 0, passed = 0, refusedInside = 0;
  std::vector<std::size_t> digits;
  for (std::size_t count = 1; count <= 4; ++count) {
    digits.assign(count, 0);
    for (;;) {
      std::wstring name;
      for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) name += kSeparators[(i + digits[0]) % 3];
        name += kParts[digits[i]];
      }
      const bool inside = InsidePipeRoot(FullPath(ClientPipePath<wchar_t>(nullptr, name.c_str())));
      ++checked;
      if (StaysInPipeNamespace(nullptr, name.c_str())) {
        ++passed;
        EXPECT_TRUE(inside) << ::testing::PrintToString(name) << " passed but leaves the pipe root";
      } else if (inside) {
        ++refusedInside;
        // The refusals that err on the safe side: an unclear component of
        // dots and spaces, or a ".." above the root, where the system stops
        // it. The last shows as a path four levels deeper that climbs out
        // of them. A first component that the system trims to "pipe" is
        // neither: such a name must pass.
        bool explained = false;
        for (std::size_t i = 0; i < count; ++i) {
          const std::wstring& part = kParts[digits[i]];
          explained |= part == L"..." || part == L".. " || part == L". " || part == L" ";
        }
        const std::wstring deeper = L"\\\\.\\r1\\r2\\r3\\r4\\";
        explained |= FullPath(deeper + L"pipe\\" + name).compare(0, deeper.size(), deeper) != 0;
        EXPECT_TRUE(explained) << ::testing::PrintToString(name)
                               << " stays inside the pipe root but was refused";
      }
      std::size_t position = 0;
      while (position < count && ++digits[position] == kParts.size()) digits[position++] = 0;
      if (position == count) break;
    }
  }
  // Not a figure to keep, only a sign that the walk covered both outcomes.
  EXPECT_GT(passed, 2000u) << checked << " names checked";
  EXPECT_GT(checked - passed - refusedInside, 2000u) << "names that leave, refused";
}

}  // namespace
}  // namespace ryipc
