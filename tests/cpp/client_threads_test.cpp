// client_threads_test.cpp — one ryipc::client shared by many threads,
// against a server in another process: every call gets its own reply, also
// while another thread reconnects, and a close ends the call that waits.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpp/test_server.h"
#include "ryipc.hpp"
#include "support/pipe_names.h"

namespace {

using cpptest::TestServer;

// Request is what thread `thread` sends as its call `call`: both numbers,
// then a run of bytes whose length and values depend on them, so that a
// reply meant for another call differs.
std::vector<std::byte> Request(std::uint32_t thread, std::uint32_t call) {
  std::vector<std::byte> request(8 + (thread * 131 + call * 7) % 300);
  std::memcpy(request.data(), &thread, 4);
  std::memcpy(request.data() + 4, &call, 4);
  for (std::size_t i = 8; i < request.size(); ++i) {
    request[i] = static_cast<std::byte>(thread * 31 + call + i);
  }
  return request;
}

// Calls `calls` echoes from each of `threads` threads on `client`, while
// `alongside` runs on one more thread; returns how many replies were wrong
// or missing, with the first failure in `first`.
int CallFromThreads(ryipc::client& client, int threads, int calls,
                    const std::function<void()>& alongside, std::string& first) {
  std::atomic<int> wrong{0};
  std::mutex firstLock;
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      std::vector<std::byte> reply(512);
      for (int c = 0; c < calls; ++c) {
        const std::vector<std::byte> request = Request(t, c);
        std::error_code ec;
        const std::size_t size = client.call(cpptest::kEcho, request, reply, ec);
        if (!ec && size == request.size() && std::memcmp(reply.data(), request.data(), size) == 0) {
          continue;
        }
        if (wrong++ == 0) {
          const std::lock_guard<std::mutex> hold(firstLock);
          first = "thread " + std::to_string(t) + " call " + std::to_string(c) + ": " +
                  (ec ? ec.message() : "a wrong reply");
        }
      }
    });
  }
  std::thread other;
  if (alongside) other = std::thread(alongside);
  for (std::thread& thread : running) thread.join();
  if (other.joinable()) other.join();
  return wrong;
}

class ClientThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.WaitUntilListening());
    client_ = ryipc::client::connect(server_.Pipe());
  }

  TestServer server_{testsupport::UniquePipeName()};
  ryipc::client client_;
};

TEST_F(ClientThreadsTest, EightThreadsOfAThousandCallsEachGetTheirOwnReplies) {
  std::string first;
  EXPECT_EQ(CallFromThreads(client_, 8, 1000, nullptr, first), 0) << first;
}

// Reconnects swap the connection while calls run on it: no call fails,
// none runs on a handle that a reconnect closed.
TEST_F(ClientThreadsTest, CallsGoOnWhileAnotherThreadReconnects) {
  std::atomic<int> reconnected{0};
  std::string first;
  std::error_code reconnectError;
  EXPECT_EQ(CallFromThreads(
                client_, 4, 300,
                [&] {
                  for (int i = 0; i < 20 && !reconnectError; ++i) {
                    client_.reconnect(reconnectError);
                    ++reconnected;
                    ::Sleep(5);
                  }
                },
                first),
            0)
      << first;
  EXPECT_FALSE(reconnectError) << reconnectError.message();
  EXPECT_EQ(reconnected, 20);
}

// close() while a call waits for its reply ends that call with 6 at once;
// the client then refuses calls with 6 until it reconnects.
TEST_F(ClientThreadsTest, CloseEndsTheCallThatWaits) {
  std::error_code heldError;
  std::thread holder([&] { client_.call(cpptest::kHold, "held", heldError); });
  ASSERT_TRUE(server_.WaitUntilHolding());
  client_.close();
  holder.join();  // ends without the server's release
  EXPECT_EQ(heldError.value(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(client_.is_open());
  std::error_code ec;
  client_.call(cpptest::kEcho, "closed", ec);
  EXPECT_EQ(ec.value(), ERROR_INVALID_HANDLE);

  server_.Release();
  client_.reconnect();
  EXPECT_EQ(client_.call(cpptest::kEcho, "again").size(), 5u);
}

}  // namespace
