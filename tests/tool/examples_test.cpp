// examples_test.cpp — the C examples against each other.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/pipe_names.h"
#include "support/program.h"

namespace {

using testsupport::Program;
using testsupport::RunProgram;

TEST(ExamplesTest, EchoClientGetsItsTextBackInClearAndWithAKey) {
  const std::wstring key = L"00112233445566778899aabbccddeeff";
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "clear");
    const std::wstring pipe = testsupport::UniquePipeName();
    std::vector<std::wstring> serverArgs = {pipe};
    if (keyed) serverArgs.push_back(key);
    Program server(L"echo_server.exe", serverArgs);
    ASSERT_TRUE(server.WaitForOutput("listening")) << server.Errors();

    std::vector<std::wstring> clientArgs = {pipe, L"hello, example"};
    if (keyed) clientArgs.push_back(key);
    std::string out, err;
    EXPECT_EQ(RunProgram(L"echo_client.exe", clientArgs, &out, &err), 0) << err;
    EXPECT_EQ(out.substr(0, 14), "hello, example");
    // A client without the server's key: its request goes in clear, the
    // encrypted reply cannot be read.
    if (keyed) {
      EXPECT_EQ(RunProgram(L"echo_client.exe", {pipe, L"x"}, &out, &err), 1);
      EXPECT_NE(err.find("1394"), std::string::npos) << err;
    }
  }
}

TEST(ExamplesTest, EchoClientReportsAMissingServer) {
  std::string out, err;
  EXPECT_EQ(RunProgram(L"echo_client.exe", {testsupport::UniquePipeName(), L"x"}, &out, &err), 1);
  EXPECT_NE(err.find("error 2"), std::string::npos) << err;
}

}  // namespace
