// readme_programs_test.cpp — the README's servers and clients, C and C++,
// built from the README's own code blocks, against each other.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ryipc.h"
#include "support/pipe_names.h"
#include "support/program.h"

namespace {

using testsupport::Program;
using testsupport::RunProgram;

constexpr wchar_t kClient[] = L"doc_echo_client.exe";
constexpr wchar_t kCppClient[] = L"doc_cpp_echo_client.exe";

// ReadmeServer is a server of the README and the client of its language.
struct ReadmeServer {
  const char* name;
  const wchar_t* program;
  const wchar_t* client;
  const char* tooLong;  // what the client prints for a reply that does not fit
};
void PrintTo(const ReadmeServer& server, std::ostream* out) { *out << server.name; }

// What the README's client prints, without the console's line end.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class DocsProgramsTest : public ::testing::TestWithParam<ReadmeServer> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Program>(GetParam().program, std::vector<std::wstring>{pipe_});
    ASSERT_TRUE(server_->WaitForOutput("serving")) << server_->Errors();
  }

  const std::wstring pipe_ = testsupport::UniquePipeName();
  std::unique_ptr<Program> server_;  // killed at the end of the test
};

// Clients one after another: the server goes on to the next client once one
// has gone, and the reply buffer of the client (256 bytes) bounds what it
// gets back, the server's status reaching the client as its error code
// (122 from the C handler, 111 from the C++ context's refused reply).
TEST_P(DocsProgramsTest, ClientsInTurnGetTheirTextBackOrTheServersStatus) {
  struct Case {
    const char* what;
    std::wstring text;
    int exitCode;
    std::string printed;  // the reply on standard output, or the error on standard error
  };
  const Case cases[] = {
      {"a short text", L"hello, server", 0, "hello, server"},
      {"a text that fills the reply buffer", std::wstring(256, L'x'), 0, std::string(256, 'x')},
      {"a text one byte longer", std::wstring(257, L'y'), 1, GetParam().tooLong},
      {"a client after the refused one", L"again", 0, "again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out, err;
    EXPECT_EQ(RunProgram(GetParam().client, {pipe_, c.text}, &out, &err), c.exitCode) << err;
    const std::string printed = FirstLine(c.exitCode == 0 ? out : err);
    if (c.exitCode == 0) {
      EXPECT_EQ(printed, c.printed);
    } else {  // the C++ client adds the code's meaning after its number
      EXPECT_EQ(printed.substr(0, c.printed.size()), c.printed) << printed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ReadmeServers, DocsProgramsTest,
                         ::testing::Values(ReadmeServer{"OneClientAtATime", L"doc_echo_server.exe",
                                                        kClient, "call failed: error 122"},
                                           ReadmeServer{"ThreadPerClient",
                                                        L"doc_echo_server_threads.exe", kClient,
                                                        "call failed: error 122"},
                                           ReadmeServer{"Cpp", L"doc_cpp_echo_server.exe",
                                                        kCppClient, "call failed: error 111 ("}),
                         [](const ::testing::TestParamInfo<ReadmeServer>& info) {
                           return std::string(info.param.name);
                         });

// The servers with a thread per client, the C one and the C++ one, serve a
// client while another one holds its connection without calling.
class DocsProgramsThreadsTest : public ::testing::TestWithParam<ReadmeServer> {};

TEST_P(DocsProgramsThreadsTest, AClientIsServedWhileAnotherHoldsItsConnection) {
  const std::wstring pipe = testsupport::UniquePipeName();
  Program server(GetParam().program, {pipe});
  ASSERT_TRUE(server.WaitForOutput("serving")) << server.Errors();
  const ClientHandle idle = RyIpcConnectEx(nullptr, pipe.c_str(), 5000);
  ASSERT_NE(idle, 0u) << ::GetLastError();

  std::string out, err;
  EXPECT_EQ(RunProgram(GetParam().client, {pipe, L"not held up"}, &out, &err), 0) << err;
  EXPECT_EQ(FirstLine(out), "not held up");
  EXPECT_TRUE(RyIpcCloseClient(idle));
}

INSTANTIATE_TEST_SUITE_P(
    ReadmeServers, DocsProgramsThreadsTest,
    ::testing::Values(ReadmeServer{"ThreadPerClient", L"doc_echo_server_threads.exe", kClient, ""},
                      ReadmeServer{"Cpp", L"doc_cpp_echo_server.exe", kCppClient, ""}),
    [](const ::testing::TestParamInfo<ReadmeServer>& info) {
      return std::string(info.param.name);
    });

// Each client names the pipe and the system's code when there is no server.
TEST(DocsProgramsClientTest, ReportsAMissingServer) {
  for (const wchar_t* client : {kClient, kCppClient}) {
    SCOPED_TRACE(Narrow(client));
    const std::wstring pipe = testsupport::UniquePipeName();
    std::string out, err;
    EXPECT_EQ(RunProgram(client, {pipe}, &out, &err), 1);
    EXPECT_EQ(FirstLine(err), "cannot connect to " + Narrow(pipe) + ": error 2");
  }
}

}  // namespace
