// ryipcctl_test.cpp — `ryipcctl serve` and `ryipcctl call` against each
// other in separate processes, the tool's argument errors, and `bench`.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ryipc.h"
#include "support/bytes.h"
#include "support/events.h"
#include "support/json.h"
#include "support/pipe_names.h"
#include "support/program.h"
#include "support/raw_pipe.h"
#include "tool/serve_process.h"
#include "unique_handle.h"

namespace {

using namespace std::string_literals;
using testsupport::Program;
using testsupport::RunProgram;
using tooltest::ServeProcess;

// Runs ryipcctl.exe in child processes and judges it by its exit code, standard output and
// standard error. The fixture gives each test a fresh pipe name; where a test needs a server, it
// starts a ServeProcess, waits until that serves, makes its calls, and stops it before searching
// its log. The tests of arguments, help and bench run the tool alone. Exit code 0 stands for
// success, 1 for a call or run that failed, and 2 for arguments that were refused.
const std::wstring kKey = L"000102030405060708090a0b0c0d0e0f";
// Well formed like kKey, so that a call with it gets past the argument check and fails on the
// mismatch itself.
const std::wstring kOtherKey = L"ffeeddccbbaa99887766554433221100";

// Text-mode output ends its lines with CR LF; the checks read LF.
std::string Lf(std::string text) {
  // Drops every CR, not just those before an LF, so it suits text only; the checks of --raw
  // compare the output untouched.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

struct CallResult {
  int exitCode;
  std::string out, err;
};

class RyipcctlTest : public ::testing::Test {
 protected:
  // A name per test keeps a server of one test from answering the calls of another.
  void SetUp() override { pipe_ = testsupport::UniquePipeName(); }

  // Puts `call --pipe <pipe_>` in front of args and runs the tool to its end, with input as its
  // standard input. pipe_ is read at each call, so a test that assigns a new name reaches its next
  // server without further change.
  CallResult CallTool(std::vector<std::wstring> args, const std::string& input = "") {
    args.insert(args.begin(), {L"call", L"--pipe", pipe_});
    CallResult result;
    result.exitCode = RunProgram(L"ryipcctl.exe", args, &result.out, &result.err, input);
    return result;
  }

  // Servers started by a test must be given this same name for CallTool to find them.
  std::wstring pipe_;
};

TEST_F(RyipcctlTest, ServeAndCallTalkAcrossProcessesInClearAndWithKeys) {
  ServeProcess plain(pipe_, {L"--handler", L"upper", L"--verbose"});
  // Without this wait a call could come before the pipe exists and fail with ERROR_FILE_NOT_FOUND,
  // as in CallToAMissingPipeFailsWithItsCode.
  ASSERT_TRUE(plain.WaitUntilServing()) << plain.program().Errors();

  // One call to the upper-casing server. out is compared as a prefix and err as a substring, so an
  // empty string in either checks nothing.
  struct Case {
    const char* name;
    std::vector<std::wstring> args;
    int exitCode;
    std::string out;  // expected on standard output
    std::string err;  // expected within standard error
  };
  // The HexDump row gives only the start of the dump, and its bytes have no lower-case letter for
  // the handler to change. ReplyTooSmall asks for a 7-byte answer with room for 3, hence error
  // 122, ERROR_INSUFFICIENT_BUFFER.
  const Case kCases[] = {
      {"Text", {L"--data", L"hello"}, 0, "HELLO\n", ""},
      {"Stdin", {}, 0, "FROM STDIN\n", ""},
      {"HexDump", {L"--hex", L"00ff41"}, 0, "00000000  00 ff 41", ""},
      {"Separate", {L"--data", L"x", L"--separate"}, 0, "X\n", ""},
      {"AccessBits", {L"--data", L"r", L"--access", L"read,write"}, 0, "R\n", ""},
      {"KeyAtClientOnly",
       {L"--data", L"x", L"--key", kKey},
       1,
       "",
       "1394 (ERROR_NO_USER_SESSION_KEY)"},
      {"ReplyTooSmall", {L"--data", L"toolong", L"--reply-capacity", L"3"}, 1, "", "error 122"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The Stdin row has neither --data nor --hex, which makes the tool take the request from
    // standard input.
    const CallResult r = CallTool(c.args, std::string(c.name) == "Stdin" ? "from stdin" : "");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // Cut to the expected length: for HexDump, whatever follows the three bytes on the line is
    // left open.
    EXPECT_EQ(Lf(r.out).substr(0, c.out.size()), c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Stopped first, so that the log is complete, down to its "stopped" line, when it is read.
  EXPECT_EQ(plain.Stop(), 0);
  const std::string log = plain.program().Output();
  EXPECT_NE(log.find("connection 1: accepted"), std::string::npos) << log;
  // The Text row's call: "hello" is 5 bytes, and so is "HELLO".
  EXPECT_NE(log.find("code 0x00000001, 5 bytes in -> status 0, 5 bytes out"), std::string::npos)
      << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

TEST_F(RyipcctlTest, KeyedServerAnswersOnlyTheSameKey) {
  ServeProcess keyed(pipe_, {L"--key", kKey, L"--verbose"});
  ASSERT_TRUE(keyed.WaitUntilServing());
  // Five calls follow: three with the right key, by argument, file and standard input, one with
  // another key and one with none. The count of refusals at the end depends on this set.
  const CallResult same = CallTool({L"--data", L"secret", L"--key", kKey});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(Lf(same.out), "secret\n");
  const CallResult other = CallTool({L"--data", L"secret", L"--key", kOtherKey});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_NE(other.err.find("23 (ERROR_CRC)"), std::string::npos) << other.err;
  // The same key from a file, which keeps it out of the process list.
  const std::wstring keyFile = pipe_ + L".key";
  {
    // Text mode writes the newline as CR LF, so the key's reader has to cope with a line end after
    // the 32 digits.
    FILE* f = _wfopen(keyFile.c_str(), L"w");
    ASSERT_NE(f, nullptr);
    std::fputs("000102030405060708090a0b0c0d0e0f\n", f);
    // Closing flushes the key to the file before the tool opens it.
    std::fclose(f);
  }
  const CallResult fromFile = CallTool({L"--data", L"filed", L"--key-file", keyFile});
  ::DeleteFileW(keyFile.c_str());
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(Lf(fromFile.out), "filed\n");
  // Or from standard input, its line ended the Windows way.
  const CallResult fromInput =
      CallTool({L"--data", L"piped", L"--key-file", L"-"}, "000102030405060708090a0b0c0d0e0f\r\n");
  EXPECT_EQ(fromInput.exitCode, 0) << fromInput.err;
  EXPECT_EQ(Lf(fromInput.out), "piped\n");
  // The mirror image of the KeyAtClientOnly row above: here the server alone has a key, and the
  // client reports the same 1394.
  const CallResult none = CallTool({L"--data", L"secret"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("1394"), std::string::npos) << none.err;
  EXPECT_EQ(keyed.Stop(), 0);
  // The library refused the wrongly keyed request itself (the unkeyed one it
  // answered, encrypted, and the client refused the reply); the log still
  // shows it.
  const std::string log = keyed.program().Output();
  std::size_t refused = 0;
  for (std::size_t at = log.find("refused before the handler"); at != std::string::npos;
       at = log.find("refused before the handler", at + 1)) {
    ++refused;
  }
  // Exactly one, for kOtherKey. A second would mean that a good call was refused, or that the call
  // without a key no longer reached the handler.
  EXPECT_EQ(refused, 1u) << log;
}

TEST_F(RyipcctlTest, RequiredAccessIsRefusedToCodesWithoutItsBits) {
  ServeProcess guarded(pipe_, {L"--require-access", L"write"});
  ASSERT_TRUE(guarded.WaitUntilServing());
  // The access bits travel in the request's code, so the server can refuse this call by its code
  // alone; the one after it differs only in asking for write.
  const CallResult without = CallTool({L"--data", L"x", L"--access", L"read"});
  EXPECT_EQ(without.exitCode, 1);
  EXPECT_NE(without.err.find("5 (ERROR_ACCESS_DENIED)"), std::string::npos) << without.err;
  const CallResult with = CallTool({L"--data", L"x", L"--access", L"write"});
  EXPECT_EQ(with.exitCode, 0) << with.err;
  EXPECT_EQ(guarded.Stop(), 0);
}

TEST_F(RyipcctlTest, StatusHandlerAndRawOutput) {
  // 0x20000007 is 7 with bit 29 set, the bit that Windows reserves for application-defined error
  // codes, which is why the tool has no system name to print for it.
  ServeProcess status(pipe_, {L"--handler", L"status", L"--status", L"0x20000007"});
  ASSERT_TRUE(status.WaitUntilServing());
  const CallResult r = CallTool({L"--data", L"x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("0x20000007 (application-defined)"), std::string::npos) << r.err;
  EXPECT_EQ(status.Stop(), 0);

  pipe_ = testsupport::UniquePipeName();  // and a stop event of its own
  ServeProcess echo(pipe_, {});
  ASSERT_TRUE(echo.WaitUntilServing());
  const CallResult raw = CallTool({L"--hex", L"00010203ff", L"--raw"});
  EXPECT_EQ(raw.exitCode, 0);
  // The length is given because the text begins with a NUL, at which a plain C string would end,
  // leaving nothing to compare.
  EXPECT_EQ(raw.out, std::string("\x00\x01\x02\x03\xff", 5));
  // Standard input is read as bytes: CR LF stays, and 0x1A ends nothing.
  const std::string input = "line\r\nline\r\n\x1a after 0x1a\r\n\x00\xff"s;
  const CallResult fromInput = CallTool({L"--raw"}, input);
  EXPECT_EQ(fromInput.exitCode, 0) << fromInput.err;
  // Compared whole and without Lf, since a lost CR, or an end at the NUL or 0x1A, is just what
  // this looks for.
  EXPECT_EQ(testsupport::Bytes(fromInput.out.data(), fromInput.out.size()),
            testsupport::Bytes(input.data(), input.size()));
  EXPECT_EQ(echo.Stop(), 0);
}

TEST_F(RyipcctlTest, CallToAMissingPipeFailsWithItsCode) {
  // No server was started on this test's name, so the pipe is missing.
  const CallResult r = CallTool({L"--data", L"x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("2 (ERROR_FILE_NOT_FOUND)"), std::string::npos) << r.err;
}

// A pipe name from the command line that would leave the pipe namespace is
// refused by the library before anything is opened, and the tool names it.
TEST(RyipcctlCallTest, PipeNameThatLeavesThePipeNamespaceFailsWith123) {
  std::string out, err;
  const int exitCode = testsupport::RunProgram(
      L"ryipcctl.exe", {L"call", L"--pipe", L"..\\no-such-dir\\file.txt", L"--data", L"x"}, &out,
      &err, "");
  // 1 and not 2: the name passes the tool's argument check and fails only in the call.
  EXPECT_EQ(exitCode, 1);
  EXPECT_NE(err.find("123 (ERROR_INVALID_NAME)"), std::string::npos) << err;
}

// Names in any script reach the system as they were typed: the pipe that
// serve makes, the pipe that call opens and the file that it reads. From
// the ANSI code page they would arrive as '?' or U+FFFD.
TEST_F(RyipcctlTest, NamesOutsideTheAnsiCodePageArriveAsTyped) {
  // Differs from pipe_, so the call below is run with RunProgram; CallTool would go to the name
  // without the suffix.
  const std::wstring pipe = pipe_ + L".caf\u00e9.\u7ba1\u9053";
  ServeProcess serve(pipe, {});
  ASSERT_TRUE(serve.WaitUntilServing()) << serve.program().Errors();
  {
    // Opens the name without ryipcctl. If serve and call garbled it in the same way they would
    // still meet, and the call alone would not show it. The block closes this connection before
    // the call.
    const testsupport::RawPipe client(testsupport::kClientEnd, pipe);
    EXPECT_TRUE(client.IsValid()) << "the server's pipe is not the name given: "
                                  << ::GetLastError();
  }
  const std::wstring file = pipe_ + L".requ\u00eate.txt";
  {
    // Opened with no sharing, so the block must close the handle before the tool can read the
    // file.
    const ryipc::UniqueHandle out(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(out.IsValid());
    DWORD written = 0;
    // 11 is the length of the text without its terminating NUL.
    ASSERT_TRUE(::WriteFile(out.Get(), "from a file", 11, &written, nullptr));
  }
  std::string out, err;
  const int exitCode =
      RunProgram(L"ryipcctl.exe", {L"call", L"--pipe", pipe, L"--file", file}, &out, &err);
  ::DeleteFileW(file.c_str());
  EXPECT_EQ(exitCode, 0) << err;
  EXPECT_EQ(Lf(out), "from a file\n");
  EXPECT_EQ(serve.Stop(), 0);
  // The log names the pipe in UTF-8.
  std::string utf8(256, '\0');
  // The length passed in leaves out the terminating NUL, so the result is the count of name bytes
  // alone and resize cuts the buffer to it. The 256 bytes have to hold the whole converted name.
  utf8.resize(::WideCharToMultiByte(CP_UTF8, 0, pipe.c_str(), static_cast<int>(pipe.size()),
                                    &utf8[0], static_cast<int>(utf8.size()), nullptr, nullptr));
  EXPECT_NE(serve.program().Output().find("\\\\.\\pipe\\" + utf8), std::string::npos)
      << serve.program().Output();
}

TEST_F(RyipcctlTest, BadArgumentsExitWithTwoAndSayWhy) {
  struct Case {
    // The whole command line after the program's name, the command included.
    std::vector<std::wstring> args;
    std::string message;
  };
  // The pipe name "p" has no server behind it; the arguments must be refused before a connection
  // matters. Limits are tried just past their edge: 65537 for a reply of at most 65536 bytes, and
  // 0x10001, which is 65537 again, for the bench size. "123" has an odd number of digits and
  // "12zz" an even one, so each meets a different hex check.
  const Case kCases[] = {
      {{L"call"}, "--pipe"},
      {{L"call", L"--pipe", L"p", L"--key", L"1234"}, "32 hex digits"},
      {{L"call", L"--pipe", L"p", L"--code", L"12z"}, "number"},
      {{L"call", L"--pipe", L"p", L"--hex", L"0g"}, "hex"},
      {{L"call", L"--pipe", L"p", L"--access", L"all"}, "read"},
      {{L"call", L"--pipe", L"p", L"--reply-capacity", L"65537"}, "65536"},
      {{L"call", L"--pipe", L"p", L"--data", L"a", L"--hex", L"00"}, "excludes"},
      {{L"serve", L"--pipe", L"p", L"--handler", L"nope"}, "nope"},
      // The library holds at most 65535 connections in a process.
      {{L"serve", L"--pipe", L"p", L"--max-per-client", L"65536"},
       "--max-per-client: Value 65536 not in range 0 to 65535"},
      {{L"serve", L"--pipe", L"p", L"--max-per-client", L"-1"}, "--max-per-client: Value -1"},
      {{L"serve", L"--pipe", L"p", L"--max-connections", L"65536"},
       "--max-connections: Value 65536 not in range 0 to 65535"},
      {{L"bench", L"--size", L"70000"}, "65536"},
      {{L"bench", L"--peer", L"no-such-peer.exe"}, "no-such-peer.exe"},
      {{L"frobnicate"},
       "'frobnicate' is not a command. The commands are: serve, call, bench, demo"},
      {{L"serv", L"--pipe", L"p"}, "'serv' is not a command. Did you mean 'serve'?"},
      {{L"call", L"--pipe", L"p", L"--hex", L"123"}, "--hex: 3 hex digits: a byte is two"},
      {{L"call", L"--pipe", L"p", L"--hex", L"12zz"}, "--hex: 'z' is not a hex digit"},
      {{L"bench", L"--size", L"1,2,x"}, "--size: 'x' is not a number"},
      {{L"bench", L"--size", L"0x10001"}, "--size: 0x10001 is more than the 65536 bytes"},
      {{L"call", L"--pipe", L""}, "--pipe: the pipe name is empty"},
      {{L"serve", L"--pipe", L""}, "--pipe: the pipe name is empty"},
      {{L"call", L"--pipe", L"p", L"--server", L"bad\\name"},
       "--server: 'bad\\name' is not a machine name"},
      {{L"call", L"--pipe", L"p", L"--server", L"//host"},
       "--server: '//host' is not a machine name"},
      // The request would come from standard input too.
      {{L"call", L"--pipe", L"p", L"--key-file", L"-"},
       "--key-file - reads the key from standard input, and so would the request"},
  };
  for (const Case& c : kCases) {
    std::string out, err;
    EXPECT_EQ(RunProgram(L"ryipcctl.exe", c.args, &out, &err), 2) << c.message;
    // The two streams are joined, so a message counts whichever of them it was written to.
    EXPECT_NE((out + err).find(c.message), std::string::npos) << out << err;
  }
}

// Help and the version as Windows and Unix users ask for them; the usage
// line names the program, not the path it was started from.
TEST(RyipcctlHelpTest, EveryWayOfAskingForHelpOrTheVersionIsAnswered) {
  struct Case {
    std::vector<std::wstring> args;
    std::string expected;
  };
  // Only the major version and its dot are compared, so a new minor version leaves these rows
  // valid.
  const Case kCases[] = {
      {{L"/?"}, "Usage: ryipcctl [OPTIONS] SUBCOMMAND"},
      {{L"-?"}, "Usage: ryipcctl [OPTIONS] SUBCOMMAND"},
      {{L"help"}, "Usage: ryipcctl [OPTIONS] SUBCOMMAND"},
      {{L"--help"}, "Usage: ryipcctl [OPTIONS] SUBCOMMAND"},
      {{L"help", L"call"}, "Usage: ryipcctl call [OPTIONS]"},
      {{L"call", L"/?"}, "Usage: ryipcctl call [OPTIONS]"},
      {{L"-V"}, "ryipcctl " + std::to_string(RYIPC_VERSION_MAJOR) + "."},
      {{L"--version"}, "ryipcctl " + std::to_string(RYIPC_VERSION_MAJOR) + "."},
  };
  for (const Case& c : kCases) {
    std::string out, err;
    EXPECT_EQ(RunProgram(L"ryipcctl.exe", c.args, &out, &err), 0) << c.expected << err;
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    EXPECT_EQ(out.find(".exe"), std::string::npos) << "the usage names a path: " << out;
  }
}

TEST_F(RyipcctlTest, HelpExplainsEveryCommand) {
  for (const wchar_t* command : {L"serve", L"call", L"bench"}) {
    std::string out;
    // Standard error is not captured here; help has to arrive on standard output.
    EXPECT_EQ(RunProgram(L"ryipcctl.exe", {command, L"--help"}, &out), 0);
    EXPECT_NE(out.find("--"), std::string::npos) << out;
  }
  std::string out;
  EXPECT_EQ(RunProgram(L"ryipcctl.exe", {L"call", L"--help"}, &out), 0);
  for (const char* option : {"--server", "--reply-capacity", "--timeout", "--separate", "--raw"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
}

TEST(RyipcctlBenchTest, JsonOfATinyRunHasEveryField) {
  // The same run twice, so that both ways of hosting the servers must give the same set of fields.
  for (const bool processes : {false, true}) {
    SCOPED_TRACE(processes ? "servers in a second process" : "servers in threads");
    // Two sizes, 0 and 100, give two rows of results, and the empty payload is one of them.
    std::vector<std::wstring> args = {L"bench",         L"--size", L"0,100", L"--calls", L"20",
                                      L"--connections", L"2",      L"--key", kKey,       L"--json"};
    if (processes) args.push_back(L"--processes");
    std::string out, err;
    ASSERT_EQ(RunProgram(L"ryipcctl.exe", args, &out, &err), 0) << err;
    const auto json = testsupport::ParseJson(out);
    // Asserted, not expected, as are the members below: the lines after them dereference the
    // pointers.
    ASSERT_TRUE(json) << out;
    for (const char* field : {"calls", "connections", "processes", "encrypted", "client_width",
                              "peer_width", "peer", "results"}) {
      ASSERT_NE(json->Member(field), nullptr) << field;
    }
    EXPECT_EQ(json->Member("processes")->boolean, processes);
    // This program's width at both ends, and no other program.
    EXPECT_EQ(json->Member("client_width")->number, static_cast<double>(8 * sizeof(void*)));
    // 64 in a 64-bit build and 32 in a 32-bit one, so this test and the tool have to be built for
    // the same width.
    EXPECT_EQ(json->Member("peer_width")->number, static_cast<double>(8 * sizeof(void*)));
    // Null because the run was given no --peer.
    EXPECT_EQ(json->Member("peer")->kind, testsupport::JsonValue::Kind::kNull);
    const auto* results = json->Member("results");
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->array.size(), 2u);
    for (const auto& row : results->array) {
      ASSERT_NE(row.Member("size"), nullptr);
      // ryipc, clear and encrypted, against every bare pipe.
      struct RatioCase {
        const char* name;
        const char* subject;
        const char* base;
      };
      // Each ratio is the subject's calls per second over the base's, so above 1 means that ryipc
      // was the faster.
      const RatioCase kRatios[] = {
          {"ratio", "ryipc", "plain"},
          {"ratio_same_calls", "ryipc", "same_calls"},
          {"ratio_minimal_framed", "ryipc", "minimal_framed"},
          {"ratio_encrypted", "ryipc_encrypted", "plain"},
          {"ratio_encrypted_same_calls", "ryipc_encrypted", "same_calls"},
          {"ratio_encrypted_minimal_framed", "ryipc_encrypted", "minimal_framed"},
      };
      for (const RatioCase& r : kRatios) {
        const auto* ratio = row.Member(r.name);
        const auto* subject = row.Member(r.subject);
        const auto* base = row.Member(r.base);
        ASSERT_TRUE(ratio && subject && base) << r.name;
        const double expected =
            subject->Member("calls_per_second")->number / base->Member("calls_per_second")->number;
        // Leaves room for rounded figures: the fixed part carries small ratios and the relative
        // part large ones. An expected 0.5 may be off by 0.0025, an expected 4 by 0.006.
        EXPECT_NEAR(ratio->number, expected, 0.002 + expected * 0.001) << r.name;
      }
      for (const char* impl :
           {"ryipc", "ryipc_encrypted", "plain", "same_calls", "minimal_framed"}) {
        const auto* figures = row.Member(impl);
        ASSERT_NE(figures, nullptr) << impl;
        for (const char* f : {"calls_per_second", "p50_us", "p90_us", "p99_us", "max_us"}) {
          ASSERT_NE(figures->Member(f), nullptr) << impl << "." << f;
          EXPECT_GT(figures->Member(f)->number, 0) << impl << "." << f;
        }
        ASSERT_NE(figures->Member("replies_checked"), nullptr) << impl;
        // The 20 of --calls is the total for the run, not a number for each of the two
        // connections.
        EXPECT_EQ(figures->Member("replies_checked")->number, 20) << impl;
        EXPECT_LE(figures->Member("p50_us")->number, figures->Member("p99_us")->number);
      }
    }
  }
}

TEST(RyipcctlBenchTest, APeerThatServesNothingFailsTheRun) {
  // A file that is no program, and a program that ends at once on the
  // servers' arguments.
  struct Case {
    const char* name;
    const wchar_t* peer;
  };
  // Both files exist, unlike no-such-peer.exe in BadArgumentsExitWithTwoAndSayWhy, which is
  // refused as an argument with exit code 2. These get past that check and fail in the run, with
  // 1.
  const Case kCases[] = {
      {"not a program", L"ryipc.dll"},
      {"ends at once", L"echo_client.exe"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out, err;
    EXPECT_EQ(RunProgram(L"ryipcctl.exe",
                         {L"bench", L"--calls", L"5", L"--size", L"0", L"--peer",
                          testsupport::ProgramPath(c.peer)},
                         &out, &err),
              1);
    // Both rows must end in the same message, whether the peer never started or started and left.
    EXPECT_NE(err.find("cannot connect to the ryipc server run by"), std::string::npos) << err;
  }
}

}  // namespace
