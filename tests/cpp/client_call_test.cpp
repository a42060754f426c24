// client_call_test.cpp — ryipc::client's calls against a server in another
// process: both reply forms and both failure forms carry the same bytes
// and codes, sizes and options out of range are refused before anything
// is sent, and the kept key follows set_key and clear_key.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpp/test_server.h"
#include "ryipc.hpp"
#include "support/bytes.h"
#include "support/pipe_names.h"
#include "support/random_bytes.h"

namespace {

using cpptest::TestServer;

std::vector<std::byte> AsBytes(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::byte> result(bytes.size());
  if (!bytes.empty()) std::memcpy(result.data(), bytes.data(), bytes.size());
  return result;
}

std::vector<std::byte> StatusRequest(DWORD status) {
  std::vector<std::byte> request(sizeof status);
  std::memcpy(request.data(), &status, sizeof status);
  return request;
}

class ClientCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.WaitUntilListening());
    std::error_code ec;
    client_ = ryipc::client::connect(server_.Pipe(), ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  TestServer server_{testsupport::UniquePipeName()};
  ryipc::client client_;
};

// Every size class, through the caller's buffer and as an owned reply,
// with the error_code and the throwing forms: the same bytes back.
TEST_F(ClientCallTest, EveryFormGivesTheReplyBack) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{RYIPC_MAX_PAYLOAD}}) {
    SCOPED_TRACE(size);
    const std::vector<std::byte> request =
        AsBytes(testsupport::RandomBytes(size, static_cast<unsigned>(size)));
    std::vector<std::byte> buffer(RYIPC_MAX_PAYLOAD);

    std::error_code ec;
    const std::size_t replied = client_.call(cpptest::kEcho, request, buffer, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(replied, size);
    EXPECT_TRUE(std::equal(request.begin(), request.end(), buffer.begin()));
    EXPECT_EQ(client_.call(cpptest::kEcho, request, buffer), size);

    EXPECT_EQ(client_.call(cpptest::kEcho, request, ec), request);
    EXPECT_FALSE(ec);
    EXPECT_EQ(client_.call(cpptest::kEcho, request), request);
  }
}

// The request converts from text, strings and arrays; the reply goes into
// any writable container.
TEST_F(ClientCallTest, RequestsAndRepliesTakeTheCommonContainers) {
  std::string text(5, '\0');
  EXPECT_EQ(client_.call(cpptest::kEcho, "hello", text), 5u);
  EXPECT_EQ(text, "hello");
  const std::array<unsigned char, 3> bytes = {1, 2, 3};
  std::array<unsigned char, 8> reply{};
  EXPECT_EQ(client_.call(cpptest::kEcho, bytes, reply), 3u);
  EXPECT_EQ(reply[2], 3);
  EXPECT_EQ(client_.call(cpptest::kEcho, std::string("abc")).size(), 3u);
}

// A handler's status is the call's error in both forms, and leaves the
// connection usable; a reply larger than the capacity is refused.
TEST_F(ClientCallTest, AServersStatusIsTheCallsError) {
  const DWORD status = ryipc::application_status(7);
  std::error_code ec;
  EXPECT_TRUE(client_.call(cpptest::kStatus, StatusRequest(status), ec).empty());
  EXPECT_EQ(ec, ryipc::make_error_code(status));
  try {
    client_.call(cpptest::kStatus, StatusRequest(ERROR_ACCESS_DENIED));
    ADD_FAILURE() << "no exception";
  } catch (const ryipc::error& e) {
    EXPECT_EQ(e.win32(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(e.code(), std::errc::permission_denied);
  }
  EXPECT_FALSE(client_.must_reconnect());

  ryipc::call_options small;
  small.reply_capacity = 2;
  client_.call(cpptest::kEcho, "four", small, ec);
  EXPECT_EQ(ec.value(), ERROR_INSUFFICIENT_BUFFER);  // the handler's own refusal
  EXPECT_EQ(client_.call(cpptest::kEcho, "ok"), client_.call(cpptest::kEcho, "ok"));
}

// Sizes and options out of range fail with 87 in both forms, and nothing
// is sent: the connection stays as it was.
TEST_F(ClientCallTest, OutOfRangeIsRefusedWith87) {
  const std::vector<std::byte> tooLong(RYIPC_MAX_PAYLOAD + 1);
  std::vector<std::byte> tooLarge(RYIPC_MAX_PAYLOAD + 1);
  std::vector<std::byte> buffer(16);
  ryipc::call_options capacity;
  capacity.reply_capacity = RYIPC_MAX_PAYLOAD + 1;
  ryipc::call_options negative;
  negative.timeout = std::chrono::milliseconds(-1);
  ryipc::call_options tooFar;
  tooFar.timeout = ryipc::max_wait + std::chrono::milliseconds(1);

  struct Case {
    const char* name;
    std::function<void(std::error_code&)> withCode;
    std::function<void()> throwing;
  };
  const Case cases[] = {
      {"request of 65537 bytes",
       [&](std::error_code& ec) { client_.call(cpptest::kEcho, tooLong, buffer, ec); },
       [&] { client_.call(cpptest::kEcho, tooLong, buffer); }},
      {"reply buffer of 65537 bytes",
       [&](std::error_code& ec) { client_.call(cpptest::kEcho, "x", tooLarge, ec); },
       [&] { client_.call(cpptest::kEcho, "x", tooLarge); }},
      {"reply capacity of 65537 bytes",
       [&](std::error_code& ec) { client_.call(cpptest::kEcho, "x", capacity, ec); },
       [&] { client_.call(cpptest::kEcho, "x", capacity); }},
      {"negative timeout",
       [&](std::error_code& ec) { client_.call(cpptest::kEcho, "x", buffer, negative, ec); },
       [&] { client_.call(cpptest::kEcho, "x", buffer, negative); }},
      {"timeout beyond max_wait",
       [&](std::error_code& ec) { client_.call(cpptest::kEcho, "x", tooFar, ec); },
       [&] { client_.call(cpptest::kEcho, "x", tooFar); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    c.withCode(ec);
    EXPECT_EQ(ec.value(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ec, std::errc::invalid_argument);
    try {
      c.throwing();
      ADD_FAILURE() << "no exception";
    } catch (const ryipc::error& e) {
      EXPECT_EQ(e.win32(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
  EXPECT_FALSE(client_.must_reconnect());
  EXPECT_EQ(client_.call(cpptest::kEcho, "still in step").size(), 13u);
}

// The key the client keeps is the one it was last given: a reconnect sets
// it on the new connection, and after clear_key none. A keyed server's
// replies are encrypted, so a client without the key fails with 1394 (and
// stays in step: the reply was read).
TEST(ClientKeyTest, AReconnectSetsTheKeptKeyAndClearKeyKeepsNone) {
  const ryipc::key key(std::array<unsigned char, RYIPC_KEY_SIZE>{9, 8, 7, 6, 5, 4, 3, 2, 1});
  TestServer::Settings keyed;
  keyed.keyHex = testsupport::ToHex(key.data(), key.size());
  TestServer server(testsupport::UniquePipeName(), keyed);
  ASSERT_TRUE(server.WaitUntilListening());
  ryipc::client client = ryipc::client::connect(server.Pipe());
  std::error_code ec;
  client.call(cpptest::kEcho, "no key yet", ec);
  EXPECT_EQ(ec.value(), ERROR_NO_USER_SESSION_KEY);

  client.set_key(key);
  EXPECT_EQ(client.call(cpptest::kEcho, "keyed").size(), 5u);
  client.reconnect();
  EXPECT_EQ(client.call(cpptest::kEcho, "keyed again").size(), 11u);

  client.clear_key();
  client.call(cpptest::kEcho, "cleared", ec);
  EXPECT_EQ(ec.value(), ERROR_NO_USER_SESSION_KEY);
  client.reconnect();
  client.call(cpptest::kEcho, "still cleared", ec);
  EXPECT_EQ(ec.value(), ERROR_NO_USER_SESSION_KEY);
  EXPECT_FALSE(client.must_reconnect());
}

}  // namespace
