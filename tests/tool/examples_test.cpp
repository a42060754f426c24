// examples_test.cpp — the examples against each other: the echo servers and
// clients of C and C++ in every pairing, and the authorised server against
// ryipcctl's calls.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/pipe_names.h"
#include "support/program.h"
#include "unique_handle.h"

namespace {

using testsupport::Program;
using testsupport::RunProgram;

// ---- the echo pairs

struct EchoPair {
  const char* name;
  const wchar_t* server;
  const wchar_t* client;
};
void PrintTo(const EchoPair& pair, std::ostream* out) { *out << pair.name; }

class EchoExamplesTest : public testing::TestWithParam<EchoPair> {};

// Each pairing speaks the same wire, in clear and with a key.
TEST_P(EchoExamplesTest, ClientGetsItsTextBackInClearAndWithAKey) {
  const std::wstring key = L"00112233445566778899aabbccddeeff";
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "clear");
    const std::wstring pipe = testsupport::UniquePipeName();
    std::vector<std::wstring> serverArgs = {pipe};
    if (keyed) serverArgs.push_back(key);
    Program server(GetParam().server, serverArgs);
    ASSERT_TRUE(server.WaitForOutput("listening")) << server.Errors();

    std::vector<std::wstring> clientArgs = {pipe, L"hello, example"};
    if (keyed) clientArgs.push_back(key);
    std::string out, err;
    EXPECT_EQ(RunProgram(GetParam().client, clientArgs, &out, &err), 0) << err;
    EXPECT_EQ(out.substr(0, 14), "hello, example");
    // A client without the server's key: its request goes in clear, the
    // encrypted reply cannot be read.
    if (keyed) {
      EXPECT_EQ(RunProgram(GetParam().client, {pipe, L"x"}, &out, &err), 1);
      EXPECT_NE(err.find("1394"), std::string::npos) << err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, EchoExamplesTest,
    testing::Values(EchoPair{"C", L"echo_server.exe", L"echo_client.exe"},
                    EchoPair{"Cpp", L"echo_server_cpp.exe", L"echo_client_cpp.exe"},
                    EchoPair{"CppServerCClient", L"echo_server_cpp.exe", L"echo_client.exe"},
                    EchoPair{"CServerCppClient", L"echo_server.exe", L"echo_client_cpp.exe"}),
    [](const testing::TestParamInfo<EchoPair>& info) { return std::string(info.param.name); });

TEST(EchoExamplesMisuseTest, ClientsReportAMissingServerAndAMalformedKey) {
  std::string out, err;
  EXPECT_EQ(RunProgram(L"echo_client.exe", {testsupport::UniquePipeName(), L"x"}, &out, &err), 1);
  EXPECT_NE(err.find("error 2"), std::string::npos) << err;
  for (const wchar_t* program : {L"echo_client_cpp.exe", L"echo_server_cpp.exe"}) {
    SCOPED_TRACE(std::wstring(program).c_str());
    const std::wstring pipe = testsupport::UniquePipeName();
    EXPECT_EQ(RunProgram(program, {pipe, L"x", L"not-hex"}, &out, &err), 2);
    EXPECT_NE(err.find("usage"), std::string::npos) << err;
  }
}

// ---- the authorised server

struct LocalFreeDeleter {
  void operator()(void* block) const { ::LocalFree(block); }
};

// OwnUserSid is this process's user as SDDL writes it: the user of every
// process the test starts.
std::string OwnUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return "";
  const ryipc::UniqueHandle token(raw);
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!::GetTokenInformation(token.Get(), TokenUser, buffer, sizeof buffer, &size)) return "";
  char* text = nullptr;
  if (!::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    return "";
  }
  const std::unique_ptr<void, LocalFreeDeleter> owner(text);
  return text;
}

struct CallResult {
  int exitCode;
  std::string out, err;
};

// The server's application statuses, as ryipcctl prints them.
constexpr char kNotAllowed[] = "0x20000001";
constexpr char kNeedsAccessCheck[] = "0x20000002";
constexpr char kUnknownCode[] = "0x20000003";

class AuthorisedServerTest : public testing::Test {
 protected:
  // Start runs the server with `allowed` as its list (none: its own user).
  void Start(std::vector<std::wstring> allowed) {
    allowed.insert(allowed.begin(), pipe_);
    server_ = std::make_unique<Program>(L"authorised_server.exe", allowed);
    ASSERT_TRUE(server_->WaitForOutput("listening")) << server_->Errors();
  }

  // Call makes one call with ryipcctl, a client in a process of its own.
  CallResult Call(std::vector<std::wstring> args) {
    args.insert(args.begin(), {L"call", L"--pipe", pipe_});
    CallResult result;
    result.exitCode = RunProgram(L"ryipcctl.exe", args, &result.out, &result.err);
    return result;
  }

  const std::wstring pipe_ = testsupport::UniquePipeName();
  std::unique_ptr<Program> server_;  // killed at the end of the test if it still runs
};

TEST_F(AuthorisedServerTest, ItsOwnUserIsServedAndNamedByDefault) {
  const std::string user = OwnUserSid();
  ASSERT_FALSE(user.empty()) << ::GetLastError();
  Start({});
  const CallResult r = Call({L"--code", L"1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind(user + ", process ", 0), 0u) << r.out;
}

// Whatever the code, a user that the list does not name is refused by the
// handler, and the server goes on serving.
TEST_F(AuthorisedServerTest, AUserOffTheListIsRefusedWithAnApplicationStatus) {
  Start({L"S-1-5-18"});  // LocalSystem alone, which the test does not run as
  for (const wchar_t* code : {L"1", L"2", L"7"}) {
    SCOPED_TRACE(std::wstring(code).c_str());
    const CallResult r = Call({L"--code", code});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(kNotAllowed), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server_->WaitForOutput("not on the list")) << server_->Output();
  EXPECT_TRUE(server_->IsRunning());
}

// The listed user's privileged code is served only with its access bit,
// which makes the library run its access check; an unknown code is refused.
TEST_F(AuthorisedServerTest, APrivilegedCodeIsServedOnlyWithItsAccessBit) {
  Start({});
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
    const char* status;
  };
  const Case cases[] = {
      {"stop without the bit", {L"--code", L"2"}, kNeedsAccessCheck},
      {"stop with the read bit", {L"--code", L"2", L"--access", L"read"}, kNeedsAccessCheck},
      {"an unknown code", {L"--code", L"7", L"--access", L"write"}, kUnknownCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CallResult r = Call(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.status), std::string::npos) << r.err;
    EXPECT_TRUE(server_->IsRunning());
  }
  const CallResult stop = Call({L"--code", L"2", L"--access", L"write"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(server_->WaitForExit(), 0) << server_->Errors();
  EXPECT_NE(server_->Output().find("authorised_server: stopped"), std::string::npos)
      << server_->Output();
}

// The access check itself: the server's descriptor grants writes to the
// listed users only, so an unlisted user's privileged code is refused with
// 5 before its handler runs.
TEST_F(AuthorisedServerTest, AnUnlistedUsersPrivilegedCodeFailsTheAccessCheck) {
  Start({L"S-1-5-18"});
  const CallResult r = Call({L"--code", L"2", L"--access", L"write"});
  EXPECT_EQ(r.exitCode, 1);
  if (r.err.find(kNotAllowed) != std::string::npos) {
    GTEST_SKIP() << "the platform's access check granted the write that the server's descriptor "
                    "does not (Wine ignores a creator descriptor); the handler refused instead";
  }
  EXPECT_NE(r.err.find("5 (ERROR_ACCESS_DENIED)"), std::string::npos) << r.err;
  EXPECT_TRUE(server_->IsRunning());
}

TEST(AuthorisedServerArgumentsTest, RefusesAnArgumentThatIsNoSid) {
  std::string out, err;
  EXPECT_EQ(
      RunProgram(L"authorised_server.exe", {testsupport::UniquePipeName(), L"S-1-x"}, &out, &err),
      2);
  EXPECT_NE(err.find("S-1-x is not a SID"), std::string::npos) << err;
}

}  // namespace
