// client_deadline_test.cpp — deadlines and cancel events of ryipc::client's
// calls, against a server in another process whose handler holds kHold
// calls: which code each way of ending a call gives, and how the client
// replaces the connection that such a call may have left out of step, in
// both reconnect modes, with the key it had.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "cpp/test_server.h"
#include "ryipc.hpp"
#include "support/bytes.h"
#include "support/pipe_names.h"

namespace {

using namespace std::chrono_literals;
using cpptest::TestServer;

const std::array<unsigned char, RYIPC_KEY_SIZE> kKey = {
    0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

TestServer::Settings Keyed() {
  TestServer::Settings settings;
  settings.keyHex = testsupport::ToHex(kKey.data(), kKey.size());
  return settings;
}

ryipc::call_options Within(std::chrono::milliseconds timeout, HANDLE cancel = nullptr) {
  ryipc::call_options options;
  options.timeout = timeout;
  options.cancel_event = cancel;
  return options;
}

// ConnectionNumber is the server's number of the connection the call ran
// on; ~0 when the call failed.
DWORD ConnectionNumber(ryipc::client& client) {
  std::array<std::byte, sizeof(DWORD)> reply{};
  std::error_code ec;
  if (client.call(cpptest::kConnectionNumber, {}, reply, ec) != reply.size()) return ~DWORD{0};
  DWORD number;
  std::memcpy(&number, reply.data(), sizeof number);
  return number;
}

// A keyed server, and clients that hold its key: a reply from a
// connection without the key would fail with 1394.
class ClientDeadlineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.WaitUntilListening()); }

  ryipc::client Connect(ryipc::client_options options = {}) {
    ryipc::client client = ryipc::client::connect(server_.Pipe(), options);
    client.set_key(ryipc::key(kKey));
    return client;
  }

  TestServer server_{testsupport::UniquePipeName(), Keyed()};
};

// Each way of ending a held call gives its own code: the deadline 1460,
// the caller's event 995, whichever comes first when both are given. The
// connection is spent after each.
TEST_F(ClientDeadlineTest, EachWayOfEndingAHeldCallGivesItsCode) {
  const testsupport::ScopedEvent set;
  ::SetEvent(set.Get());
  const testsupport::ScopedEvent unset;
  struct Case {
    const char* name;
    std::chrono::milliseconds clientTimeout;
    ryipc::call_options options;
    DWORD code;
    std::errc condition;
  };
  const Case cases[] = {
      {"the call's deadline", 0ms, Within(200ms), ERROR_TIMEOUT, std::errc::timed_out},
      {"the client's deadline", 200ms, {}, ERROR_TIMEOUT, std::errc::timed_out},
      {"the caller's event", 0ms, Within(0ms, set.Get()), ERROR_OPERATION_ABORTED,
       std::errc::operation_canceled},
      {"the caller's event before the deadline", 0ms, Within(60s, set.Get()),
       ERROR_OPERATION_ABORTED, std::errc::operation_canceled},
      {"the deadline before the caller's event", 0ms, Within(200ms, unset.Get()), ERROR_TIMEOUT,
       std::errc::timed_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ryipc::client_options options;
    options.call_timeout = c.clientTimeout;
    ryipc::client client = Connect(options);
    std::error_code ec;
    EXPECT_TRUE(client.call(cpptest::kHold, "held", c.options, ec).empty());
    EXPECT_EQ(ec, ryipc::make_error_code(c.code));
    EXPECT_EQ(ec, c.condition);
    EXPECT_TRUE(client.must_reconnect());
  }
}

// A cancel handle that is no handle fails a call with a deadline with 6,
// and costs at most a reconnect: the next call is served. Without a
// deadline the library looks at the handle only if the call has to wait,
// so the call fails with 6 or, answered at once, succeeds.
TEST_F(ClientDeadlineTest, ACancelValueThatIsNoHandleFailsTheCallWith6) {
  // Handle values are multiples of 4; this one is open nowhere in a test.
  const HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x3FFFFFFC));
  ryipc::client client = Connect();
  for (const std::chrono::milliseconds timeout : {0ms, 60000ms}) {
    SCOPED_TRACE(timeout.count());
    std::error_code ec;
    client.call(cpptest::kEcho, "cancelled by nothing", Within(timeout, bogus), ec);
    if (timeout != 0ms || ec) {
      EXPECT_EQ(ec.value(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(client.call(cpptest::kEcho, "served").size(), 6u);
  }
}

// Deadlines that do not pass, and a caller's event never set, leave the
// call and the connection alone, also when a timer of an earlier call
// fired after that call had ended.
TEST_F(ClientDeadlineTest, DeadlinesThatDoNotPassLeaveTheConnectionAlone) {
  const testsupport::ScopedEvent unset;
  ryipc::client client = Connect();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(client.call(cpptest::kEcho, "quick", Within(60s, i % 2 ? unset.Get() : nullptr)),
              client.call(cpptest::kEcho, "quick"));
  }
  ASSERT_EQ(client.call(cpptest::kEcho, "short", Within(1s)).size(), 5u);
  ::Sleep(1300);  // that call's timer has fired by now
  std::error_code ec;
  client.call(cpptest::kEcho, "after", Within(60s), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(client.must_reconnect());
  EXPECT_EQ(ConnectionNumber(client), 0u);
}

// After a missed deadline the next call runs on a fresh connection with
// the same key; the abandoned reply never reaches it.
TEST_F(ClientDeadlineTest, AutomaticModeReconnectsBeforeTheNextCall) {
  ryipc::client client = Connect();
  ASSERT_EQ(ConnectionNumber(client), 0u);
  std::error_code ec;
  client.call(cpptest::kHold, "abandoned", Within(200ms), ec);
  ASSERT_EQ(ec.value(), ERROR_TIMEOUT);
  EXPECT_TRUE(client.must_reconnect());
  server_.Release();  // the abandoned reply goes out on the old connection

  EXPECT_EQ(ConnectionNumber(client), 1u);
  EXPECT_FALSE(client.must_reconnect());
  const std::vector<std::byte> reply = client.call(cpptest::kEcho, "fresh");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()), reply.size()), "fresh");
}

// In manual mode the client reports the spent connection until told to
// reconnect, and sends nothing on it meanwhile.
TEST_F(ClientDeadlineTest, ManualModeReportsItMustReconnect) {
  ryipc::client_options manual;
  manual.reconnect = ryipc::reconnect_mode::manual;
  ryipc::client client = Connect(manual);
  std::error_code ec;
  client.call(cpptest::kHold, "abandoned", Within(200ms), ec);
  ASSERT_EQ(ec.value(), ERROR_TIMEOUT);
  server_.Release();

  EXPECT_TRUE(client.must_reconnect());
  client.call(cpptest::kEcho, "refused", ec);
  EXPECT_EQ(ec.value(), ERROR_BAD_PIPE);
  try {
    client.call(cpptest::kEcho, "refused");
    ADD_FAILURE() << "no exception";
  } catch (const ryipc::error& e) {
    EXPECT_EQ(e.win32(), static_cast<DWORD>(ERROR_BAD_PIPE));
  }
  EXPECT_TRUE(client.must_reconnect());

  client.reconnect();
  EXPECT_FALSE(client.must_reconnect());
  EXPECT_EQ(ConnectionNumber(client), 1u);
}

// A deadline that passes while the call waits for another call's turn:
// 1460 for it; the other call, which holds the turn, still gets its reply
// on the old connection, and the next call runs on a new one.
TEST_F(ClientDeadlineTest, ACallThatTimesOutWaitingForItsTurnLeavesTheRunningCallAlone) {
  ryipc::client client = Connect();
  std::vector<std::byte> held;
  std::error_code heldError;
  std::thread holder([&] { held = client.call(cpptest::kHold, "holder", heldError); });
  ASSERT_TRUE(server_.WaitUntilHolding());

  std::error_code ec;
  client.call(cpptest::kEcho, "waiting", Within(200ms), ec);
  EXPECT_EQ(ec.value(), ERROR_TIMEOUT);
  EXPECT_TRUE(client.must_reconnect());

  server_.Release();
  holder.join();
  EXPECT_FALSE(heldError) << heldError.message();
  EXPECT_EQ(held.size(), 6u);
  EXPECT_EQ(ConnectionNumber(client), 1u);
}

}  // namespace
