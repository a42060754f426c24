// client_connect_test.cpp — ryipc::client::connect: the wait for a server
// that starts late (in another process), the bound of the wait for a busy
// pipe, the codes of each way to fail in both failure forms, and options
// and names refused before anything is opened.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cpp/test_server.h"
#include "ryipc.hpp"
#include "support/pipe_names.h"
#include "support/raw_pipe.h"
#include "support/timeouts.h"

namespace {

using namespace std::chrono_literals;
using cpptest::TestServer;

ryipc::client_options Waiting(std::chrono::milliseconds wait) {
  ryipc::client_options options;
  options.connect_wait = wait;
  return options;
}

// connect_wait bridges the time until the server (another process, which
// creates its pipe 500 ms after it starts) listens.
TEST(ClientConnectTest, WaitsForAServerThatStartsLater) {
  TestServer::Settings late;
  late.startDelayMs = 500;
  TestServer server(testsupport::UniquePipeName(), late);
  std::error_code ec;
  ryipc::client client = ryipc::client::connect(
      server.Pipe(), Waiting(std::chrono::milliseconds(testsupport::kActionTimeoutMs)), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(client.is_open());
  EXPECT_EQ(client.call(cpptest::kEcho, "late").size(), 4u);
}

// No server under the name: without a wait the library's own code at once,
// with one the deadline's 1460; each in both failure forms.
TEST(ClientConnectTest, AMissingServerFailsWithTheWaitsCode) {
  struct Case {
    std::chrono::milliseconds wait;
    DWORD code;
    std::errc condition;
  };
  const Case cases[] = {
      {0ms, ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory},
      {200ms, ERROR_TIMEOUT, std::errc::timed_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait.count());
    const std::wstring pipe = testsupport::UniquePipeName();
    std::error_code ec;
    const ryipc::client client = ryipc::client::connect(pipe, Waiting(c.wait), ec);
    EXPECT_EQ(ec, ryipc::make_error_code(c.code));
    EXPECT_EQ(ec, c.condition);
    EXPECT_FALSE(client.is_open());
    try {
      ryipc::client::connect(pipe, Waiting(c.wait));
      ADD_FAILURE() << "no exception";
    } catch (const ryipc::error& e) {
      EXPECT_EQ(e.win32(), c.code);
    }
  }
}

// Every instance busy (a plain pipe of one instance, taken by a plain
// client): the library's own wait for an instance stays within the
// connect wait; its default would be the pipe's 5 s.
TEST(ClientConnectTest, TheWaitForABusyPipeEndsAtTheDeadline) {
  const std::wstring pipe = testsupport::UniquePipeName();
  const testsupport::RawPipe instance(testsupport::kServerEnd, pipe, 1);
  ASSERT_TRUE(instance.IsValid());
  const testsupport::RawPipe taken(testsupport::kClientEnd, pipe);
  ASSERT_TRUE(taken.IsValid());

  std::error_code ec;
  const auto start = std::chrono::steady_clock::now();
  ryipc::client::connect(pipe, Waiting(300ms), ec);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ec.value(), ERROR_TIMEOUT);
  EXPECT_LT(took, 4s) << "the busy wait ran past the connect wait";
}

// A call whose connection is spent connects afresh within the call's own
// deadline: here the pipe's one instance is still taken by the spent
// connection, and the library's wait for it ends with the call's deadline,
// not the pipe's 5 s. The server is a plain pipe that never answers.
TEST(ClientConnectTest, TheReconnectOfACallWaitsNoLongerThanTheCallsDeadline) {
  const std::wstring pipe = testsupport::UniquePipeName();
  const testsupport::RawPipe silent(testsupport::kServerEnd, pipe, 1);
  ASSERT_TRUE(silent.IsValid());
  ryipc::client client = ryipc::client::connect(pipe);
  ryipc::call_options within;
  within.timeout = 200ms;
  std::error_code ec;
  client.call(cpptest::kEcho, "unanswered", within, ec);
  ASSERT_EQ(ec.value(), ERROR_TIMEOUT);

  const auto start = std::chrono::steady_clock::now();
  client.call(cpptest::kEcho, "needs a reconnect", within, ec);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ec.value(), ERROR_TIMEOUT);
  EXPECT_LT(took, 4s) << "the reconnect's busy wait ran past the call's deadline";
  EXPECT_TRUE(client.must_reconnect());
}

// A code that no later attempt can change ends the wait at once.
TEST(ClientConnectTest, ANameOutsideThePipeNamespaceIsNotWaitedFor) {
  std::error_code ec;
  const auto start = std::chrono::steady_clock::now();
  ryipc::client::connect(L"..\\..\\C:\\file", Waiting(30s), ec);
  EXPECT_EQ(ec.value(), ERROR_INVALID_NAME);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A narrow name reaches the server that a wide name created; "." names
// this machine.
TEST(ClientConnectTest, NarrowNamesAndTheServerNameReachTheServer) {
  TestServer server(testsupport::UniquePipeName());
  ASSERT_TRUE(server.WaitUntilListening());
  const std::string narrow(server.Pipe().begin(), server.Pipe().end());  // ASCII
  EXPECT_EQ(ryipc::client::connect(narrow).call(cpptest::kEcho, "narrow").size(), 6u);
  ryipc::client_options here;
  here.server = L".";
  EXPECT_EQ(ryipc::client::connect(server.Pipe(), here).call(cpptest::kEcho, "dot").size(), 3u);
}

// Names that the C exports would cut short at a zero character, and
// options out of range, are refused before anything is opened, in both
// failure forms.
TEST(ClientConnectTest, BadNamesAndOptionsAreRefused) {
  TestServer server(testsupport::UniquePipeName());
  ASSERT_TRUE(server.WaitUntilListening());
  const std::wstring& pipe = server.Pipe();
  const std::string narrow(pipe.begin(), pipe.end());
  // The server's own name followed by a zero and more: the C string is the
  // server's name, so only the refusal keeps the client from connecting.
  const std::wstring wideWithZero = pipe + std::wstring(1, L'\0') + L"x";
  const std::string narrowWithZero = narrow + std::string(1, '\0') + "x";
  ryipc::client_options serverWithZero;
  serverWithZero.server = std::wstring(L".\0x", 3);

  const auto withOptions = [&](auto change) {
    ryipc::client_options options;
    change(options);
    return options;
  };
  struct Case {
    const char* name;
    std::function<ryipc::client(std::error_code&)> withCode;
    std::function<ryipc::client()> throwing;
    DWORD code;
  };
  const std::vector<std::pair<const char*, ryipc::client_options>> badOptions = {
      {"negative connect wait", withOptions([](auto& o) { o.connect_wait = -1ms; })},
      {"connect wait past max_wait",
       withOptions([](auto& o) { o.connect_wait = ryipc::max_wait + 1ms; })},
      {"negative call timeout", withOptions([](auto& o) { o.call_timeout = -1ms; })},
      {"call timeout past max_wait",
       withOptions([](auto& o) { o.call_timeout = ryipc::max_wait + 1ms; })},
      {"no such reconnect mode",
       withOptions([](auto& o) { o.reconnect = static_cast<ryipc::reconnect_mode>(7); })},
  };
  std::vector<Case> cases = {
      {"wide name with a zero",
       [&](std::error_code& ec) { return ryipc::client::connect(wideWithZero, ec); },
       [&] { return ryipc::client::connect(wideWithZero); }, ERROR_INVALID_NAME},
      {"narrow name with a zero",
       [&](std::error_code& ec) { return ryipc::client::connect(narrowWithZero, ec); },
       [&] { return ryipc::client::connect(narrowWithZero); }, ERROR_INVALID_NAME},
      {"server name with a zero",
       [&](std::error_code& ec) { return ryipc::client::connect(pipe, serverWithZero, ec); },
       [&] { return ryipc::client::connect(pipe, serverWithZero); }, ERROR_INVALID_NAME},
  };
  for (const auto& [name, options] : badOptions) {
    cases.push_back({name,
                     [&, options = options](std::error_code& ec) {
                       return ryipc::client::connect(pipe, options, ec);
                     },
                     [&, options = options] { return ryipc::client::connect(pipe, options); },
                     ERROR_INVALID_PARAMETER});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    EXPECT_FALSE(c.withCode(ec).is_open());
    EXPECT_EQ(ec.value(), static_cast<int>(c.code));
    try {
      c.throwing();
      ADD_FAILURE() << "no exception";
    } catch (const ryipc::error& e) {
      EXPECT_EQ(e.win32(), c.code);
    }
  }
  // None of them reached the server: the first connection it accepts is
  // this one.
  std::array<std::byte, 4> number{};
  ASSERT_EQ(ryipc::client::connect(pipe).call(cpptest::kConnectionNumber, {}, number), 4u);
  EXPECT_EQ(number, (std::array<std::byte, 4>{}));
}

}  // namespace
