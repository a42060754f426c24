// child_process_test.cpp — arguments given to a child come back to it
// unchanged, as CommandLineToArgvW and the C runtime read them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/peers.h"

namespace {

// Hex writes each code unit of `text` as four hex digits, so that no
// character of an argument is lost or reinterpreted on the way back.
template <typename CharT>
std::string Hex(const std::basic_string<CharT>& text) {
  std::string out;
  char digits[8];
  for (const CharT ch : text) {
    std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(ch) & 0xFFFFu);
    out += digits;
  }
  return out;
}

// Writes one line per argument: "W <hex>" as the peer was given it
// (CommandLineToArgvW), then "C <hex>" as the C runtime parsed it.
RYIPC_PEER_MAIN(EchoArguments) {
  for (const std::wstring& arg : args) std::printf("W %s\n", Hex(arg).c_str());
  // __argv[0] is the program and [1] the --peer= switch.
  for (int i = 2; i < __argc; ++i) std::printf("C %s\n", Hex(std::string(__argv[i])).c_str());
  return 0;
}

struct ArgumentCase {
  const char* name;
  std::wstring arg;
};
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const ArgumentCase kArgumentCases[] = {
    {"Plain",                      L"plain"},
    {"Empty",                      L""},
    {"Space",                      L"two words"},
    {"OnlySpaces",                 L"   "},
    {"Tab",                        L"tab\there"},
    {"Quote",                      L"say \"hi\""},
    {"LoneQuote",                  L"\""},
    {"TwoQuotes",                  L"\"\""},
    {"BackslashesInside",          L"a\\b\\\\c"},
    {"TrailingBackslash",          L"dir\\"},
    {"TrailingBackslashWithSpace", L"my dir\\"},
    {"TwoTrailingBackslashes",     L"with space\\\\"},
    {"LoneBackslash",              L"\\"},
    {"BackslashBeforeQuote",       L"a\\\"b"},
    {"TwoBackslashesBeforeQuote",  L"a\\\\\"b c"},
    {"UncPath",                    L"\\\\server\\share\\dir name\\"},
    {"LooksLikeASwitch",           L"--peer=Other"},
};
// clang-format on

class QuoteArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

// The argument alone and between two neighbours, so a quote or backslash
// that leaks shows up in the arguments beside it.
TEST_P(QuoteArgumentTest, ChildReadsTheArgumentBackUnchanged) {
  const std::wstring& arg = GetParam().arg;
  const std::vector<std::wstring> args{L"left", arg, L"right"};
  testsupport::Peer peer =
      testsupport::SpawnPeer("EchoArguments", args, testsupport::ChildProcess::Streams::kCaptured);
  ASSERT_EQ(peer.WaitForExit(), 0) << peer.Errors();

  // The peer's standard output is in text mode: "\n" goes out as "\r\n".
  std::ostringstream expected;
  for (const std::wstring& a : args) expected << "W " << Hex(a) << "\r\n";
  for (const std::wstring& a : args)
    expected << "C " << Hex(std::string(a.begin(), a.end())) << "\r\n";
  EXPECT_EQ(peer.Output(), expected.str())
      << "command line: " << ::testing::PrintToString(testsupport::QuoteArgument(arg));
}

INSTANTIATE_TEST_SUITE_P(Awkward, QuoteArgumentTest, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcessTest, CapturedChildGetsItsInputAndGivesBackItsExitCode) {
  testsupport::ChildProcess child(testsupport::ThisProgramPath(), {L"--peer=CopyInput"},
                                  testsupport::ChildProcess::Streams::kCaptured,
                                  "line one\nline two\n");
  EXPECT_EQ(child.WaitForExit(), 7);
  // Text mode again: "\n" comes back as "\r\n".
  EXPECT_EQ(child.Output(), "line one\r\nline two\r\n");
  EXPECT_EQ(child.Errors(), "copied\r\n");
}

// Copies standard input to standard output and exits with 7.
RYIPC_PEER_MAIN(CopyInput) {
  char buffer[256];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) != 0)
    std::fwrite(buffer, 1, got, stdout);
  std::fprintf(stderr, "copied\n");
  return 7;
}

}  // namespace
