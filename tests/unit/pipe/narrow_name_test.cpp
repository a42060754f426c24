// narrow_name_test.cpp — narrow names under the double-byte code pages:
// which convert, to what, and whether what they convert to stays inside the
// pipe namespace. The code page is given to the conversion, so every one is
// tested whatever the process's own ANSI code page is.
#include "pipe/narrow_name.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "pipe/pipe_name.h"

namespace ryipc {
namespace {

struct NarrowCase {
  UINT codePage;
  const char* name;
  std::string narrow;
  const wchar_t* wide;  // null: refused
  bool inside;          // of the converted name
};
void PrintTo(const NarrowCase& c, std::ostream* out) { *out << c.codePage << " " << c.name; }

// Lead bytes: 0x95 and 0x81 (932), 0xC4 and 0x81 (936), 0xB0 (949), 0xA4 and
// 0xA5 (950). A trail byte of 0x5C is the backslash's byte, which 932, 936
// and 950 allow and 949 does not.
// clang-format off
const NarrowCase kNarrowCases[] = {
    // code page, name,                        narrow,            wide,                  inside
    {932, "KanjiWithABackslashTrailByte",      "dir\\\x95\x5C",    L"dir\\\u8868",       true},
    {932, "LeadByteTakesTheBackslashAsTrail",  "a\x81\\b",         L"a\u2015b",          true},
    {932, "ClimbIntoAKanjiName",               "x\\..\x95\x5C",    L"x\\..\u8868",       true},
    {932, "AsciiThatClimbsOut",                "..\\C:\\f",        L"..\\C:\\f",         false},
    {932, "Empty",                             "",                 L"",                  false},
    {932, "LoneLeadByteAtTheEnd",              "svc\x95",          nullptr,              false},
    {932, "LeadByteBeforeADot",                "a\x81.b",          nullptr,              false},
    {932, "ClimbEndingInALoneLeadByte",        "x\\..\x95",        nullptr,              false},
    {936, "HanWithABackslashTrailByte",        "dir\\\x81\x5C",    L"dir\\\u4E57",       true},
    {936, "Han",                               "\xC4\xE3",         L"\u4F60",            true},
    {936, "LoneLeadByteAtTheEnd",              "svc\xC4",          nullptr,              false},
    {936, "ClimbEndingInALoneLeadByte",        "x\\..\xC4",        nullptr,              false},
    {949, "Hangul",                            "\xB0\xA1",         L"\uAC00",            true},
    {949, "LeadByteBeforeABackslash",          "a\xB0\\b",         nullptr,              false},
    {949, "LoneLeadByteAtTheEnd",              "svc\xB0",          nullptr,              false},
    {949, "ClimbEndingInALoneLeadByte",        "x\\..\xB0",        nullptr,              false},
    {950, "HanWithABackslashTrailByte",        "dir\\\xA5\x5C",    L"dir\\\u529F",       true},
    {950, "LoneLeadByteAtTheEnd",              "svc\xA4",          nullptr,              false},
    {950, "LeadByteBeforeADot",                "a\xA4.b",          nullptr,              false},
    {950, "ClimbEndingInALoneLeadByte",        "x\\..\xA4",        nullptr,              false},
};
// clang-format on

class NarrowNameTest : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowNameTest, ConvertsCleanlyOrIsRefused) {
  const NarrowCase& c = GetParam();
  if (!::IsValidCodePage(c.codePage)) {
    GTEST_SKIP() << "code page " << c.codePage << " is not installed on this system";
  }
  std::wstring wide = L"left over";
  const bool converted = WidenName(c.narrow.c_str(), c.codePage, wide);
  ASSERT_EQ(converted, c.wide != nullptr) << ::testing::PrintToString(wide);
  if (!converted) return;
  EXPECT_EQ(wide, c.wide);
  EXPECT_EQ(StaysInPipeNamespace(nullptr, wide.c_str()), c.inside);
}

INSTANTIATE_TEST_SUITE_P(CodePages, NarrowNameTest, ::testing::ValuesIn(kNarrowCases),
                         [](const auto& info) {
                           return std::to_string(info.param.codePage) + "_" + info.param.name;
                         });

}  // namespace
}  // namespace ryipc
