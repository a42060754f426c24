// client_misuse_test.cpp — a ryipc::client without a connection (default
// made, moved from, a failed connect's): every operation fails with 6 in
// both failure forms and none crashes; a move carries the connection over.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cpp/test_server.h"
#include "ryipc.hpp"
#include "support/pipe_names.h"

namespace {

using cpptest::TestServer;

// Every operation, once with an error_code and once throwing.
struct Operation {
  const char* name;
  // Reports the failure through the error_code and must not throw; the second form has to throw
  // ryipc::error with the same code.
  std::function<void(ryipc::client&, std::error_code&)> withCode;
  std::function<void(ryipc::client&)> throwing;
};

std::vector<Operation> Operations() {
  // Static, so the captureless lambdas below can name the buffer and the key, and both outlive the
  // returned list.
  static std::vector<std::byte> buffer(16);
  static const ryipc::key key;
  return {
      {"call into a buffer",
       [](ryipc::client& c, std::error_code& ec) { c.call(cpptest::kEcho, "x", buffer, ec); },
       [](ryipc::client& c) { c.call(cpptest::kEcho, "x", buffer); }},
      {"call for a vector",
       [](ryipc::client& c, std::error_code& ec) { c.call(cpptest::kEcho, "x", ec); },
       [](ryipc::client& c) { c.call(cpptest::kEcho, "x"); }},
      {"set_key", [](ryipc::client& c, std::error_code& ec) { c.set_key(key, ec); },
       [](ryipc::client& c) { c.set_key(key); }},
      {"clear_key", [](ryipc::client& c, std::error_code& ec) { c.clear_key(ec); },
       [](ryipc::client& c) { c.clear_key(); }},
      {"reconnect", [](ryipc::client& c, std::error_code& ec) { c.reconnect(ec); },
       [](ryipc::client& c) { c.reconnect(); }},
  };
}

// Runs each operation in both failure forms on a client that has no connection. It ends with a
// close, so a caller can check afterwards that closing an empty client left another client's
// connection alone.
void ExpectEveryOperationFailsWith6(ryipc::client& client) {
  EXPECT_FALSE(client.is_open());
  EXPECT_FALSE(client);
  // Having no connection is not the same as having a spent one, so the client does not ask for a
  // reconnect.
  EXPECT_FALSE(client.must_reconnect());
  EXPECT_EQ(client.native_handle(), 0u);
  // The list includes reconnect: a client that never connected, or was moved from, fails it with
  // 6, whereas one that was closed after connecting can reconnect.
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    std::error_code ec;
    operation.withCode(client, ec);
    EXPECT_EQ(ec.value(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ec, std::errc::bad_file_descriptor);
    try {
      operation.throwing(client);
      ADD_FAILURE() << "no exception";
    } catch (const ryipc::error& e) {
      EXPECT_EQ(e.win32(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
  }
  client.close();  // does nothing
}

TEST(ClientMisuseTest, AClientWithoutAConnectionFailsEveryOperationWith6) {
  {
    SCOPED_TRACE("default made");
    ryipc::client client;
    ExpectEveryOperationFailsWith6(client);
  }
  {
    SCOPED_TRACE("a failed connect's");
    std::error_code ec;
    ryipc::client client = ryipc::client::connect(testsupport::UniquePipeName(), ec);
    // Makes sure the connect failed because no server has the name, so the client checked next is
    // a failed connect's.
    ASSERT_EQ(ec.value(), ERROR_FILE_NOT_FOUND);
    ExpectEveryOperationFailsWith6(client);
  }
}

TEST(ClientMisuseTest, AMoveTakesTheConnectionAndLeavesAnEmptyClient) {
  TestServer server(testsupport::UniquePipeName());
  ASSERT_TRUE(server.WaitUntilListening());
  ryipc::client first = ryipc::client::connect(server.Pipe());
  // The raw value is kept to compare after the move and to probe at the end whether the connection
  // was closed.
  const ClientHandle handle = first.native_handle();

  ryipc::client second(std::move(first));
  EXPECT_EQ(second.native_handle(), handle);
  EXPECT_EQ(second.call(cpptest::kEcho, "moved").size(), 5u);
  {
    SCOPED_TRACE("moved from by construction");
    // The check also closes the moved-from client; the "again" call below succeeds only if that
    // left the connection open.
    ExpectEveryOperationFailsWith6(first);
  }

  ryipc::client third;
  third = std::move(second);
  EXPECT_EQ(third.call(cpptest::kEcho, "again").size(), 5u);
  {
    SCOPED_TRACE("moved from by assignment");
    ExpectEveryOperationFailsWith6(second);
  }

  // Assigning over a client closes the connection it had.
  third = ryipc::client();
  EXPECT_FALSE(third.is_open());
  // The C export refuses the old handle with 6 because the assignment already closed it; a leaked
  // connection would let this close succeed.
  EXPECT_FALSE(RyIpcCloseClient(handle));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
