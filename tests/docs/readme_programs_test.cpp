// readme_programs_test.cpp — the README's servers and its client, built
// from the README's own code blocks, against each other.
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

struct ReadmeServer {
  const char* name;
  const wchar_t* program;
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
// gets back, the server's status reaching the client as its error code.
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
      {"a text one byte longer", std::wstring(257, L'y'), 1, "call failed: error 122"},
      {"a client after the refused one", L"again", 0, "again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out, err;
    EXPECT_EQ(RunProgram(kClient, {pipe_, c.text}, &out, &err), c.exitCode) << err;
    EXPECT_EQ(FirstLine(c.exitCode == 0 ? out : err), c.printed);
  }
}

INSTANTIATE_TEST_SUITE_P(ReadmeServers, DocsProgramsTest,
                         ::testing::Values(ReadmeServer{"OneClientAtATime", L"doc_echo_server.exe"},
                                           ReadmeServer{"ThreadPerClient",
                                                        L"doc_echo_server_threads.exe"}),
                         [](const ::testing::TestParamInfo<ReadmeServer>& info) {
                           return std::string(info.param.name);
                         });

// The server with a thread per client serves a client while another one
// holds its connection without calling.
TEST(DocsProgramsThreadsTest, AClientIsServedWhileAnotherHoldsItsConnection) {
  const std::wstring pipe = testsupport::UniquePipeName();
  Program server(L"doc_echo_server_threads.exe", {pipe});
  ASSERT_TRUE(server.WaitForOutput("serving")) << server.Errors();
  const ClientHandle idle = RyIpcConnectEx(nullptr, pipe.c_str(), 5000);
  ASSERT_NE(idle, 0u) << ::GetLastError();

  std::string out, err;
  EXPECT_EQ(RunProgram(kClient, {pipe, L"not held up"}, &out, &err), 0) << err;
  EXPECT_EQ(FirstLine(out), "not held up");
  EXPECT_TRUE(RyIpcCloseClient(idle));
}

// The client names the pipe and the system's code when there is no server.
TEST(DocsProgramsClientTest, ReportsAMissingServer) {
  const std::wstring pipe = testsupport::UniquePipeName();
  std::string out, err;
  EXPECT_EQ(RunProgram(kClient, {pipe}, &out, &err), 1);
  EXPECT_EQ(FirstLine(err), "cannot connect to " + Narrow(pipe) + ": error 2");
}

}  // namespace
