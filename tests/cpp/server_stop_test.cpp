// server_stop_test.cpp — ryipc::server::stop() whatever the clients do:
// idle clients, a flood, clients that do not take their replies, a handler
// still running, a stop from a handler and two stops at once. Each stop must
// return within the tests' action time-out (a bound, not a speed) with every
// thread of the server ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cpp/server_harness.h"
#include "ryipc.hpp"
#include "support/events.h"
#include "support/flood_client.h"
#include "support/pipe_names.h"
#include "support/timeouts.h"

namespace {

using ryipc::connection_event_kind;
using ryipc::end_reason;
using servertest::CClient;
using servertest::Echo;
using servertest::EventLog;
using testsupport::FloodClient;
using testsupport::kActionTimeoutMs;
using testsupport::ScopedEvent;

// StopTest counts this process's threads before the server exists, and
// gives the server an idle time-out, so its watch thread runs too.
class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // GoogleTest's first trace on a thread starts a thread that watches
      // it for as long as it runs: before the count, not during the test.
      SCOPED_TRACE("before the count");
    }
    threadsBefore_ = servertest::CountThreads();
    ASSERT_GT(threadsBefore_, 0);
    pipe_ = testsupport::UniquePipeName();
    server_ = ryipc::server(pipe_);
    options_.idle_timeout(std::chrono::minutes(1)).on_connection(events_.Observer());
  }
  void TearDown() override {
    if (server_.is_open()) servertest::StopWithinBound(server_);
  }

  // ExpectStoppedForGood: the pipe is gone and every thread has ended
  // (call once the test's own clients are gone).
  void ExpectStoppedForGood() {
    EXPECT_FALSE(server_.is_open());
    EXPECT_EQ(RyIpcConnectEx(nullptr, pipe_.c_str(), 1), 0u);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(servertest::CountThreads(), threadsBefore_) << "threads left running";
  }

  int threadsBefore_ = 0;
  std::wstring pipe_;
  ryipc::server server_;
  EventLog events_;
  ryipc::server_options options_;
};

TEST_F(StopTest, EndsIdleConnections) {
  server_.start(Echo, options_);
  std::vector<std::unique_ptr<CClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<CClient>(pipe_));
    ASSERT_TRUE(clients.back()->IsValid()) << ::GetLastError();
  }
  ASSERT_TRUE(events_.WaitForCount(5, connection_event_kind::started));
  servertest::StopWithinBound(server_);
  EXPECT_EQ(events_.Count(connection_event_kind::ended, end_reason::server_stopped), 5);
  for (const auto& client : clients) EXPECT_NE(client->Call(0x1, "late").error, 0u);
  clients.clear();
  ExpectStoppedForGood();
}

TEST_F(StopTest, EndsAFloodAndClientsThatLeaveTheirReplies) {
  server_.start(Echo, options_);
  std::vector<std::unique_ptr<FloodClient>> reading, leaving;
  for (int i = 0; i < 3; ++i) {
    reading.push_back(std::make_unique<FloodClient>(pipe_, FloodClient::Replies::kRead));
    ASSERT_TRUE(reading.back()->IsValid()) << ::GetLastError();
  }
  for (int i = 0; i < 2; ++i) {
    leaving.push_back(std::make_unique<FloodClient>(pipe_, FloodClient::Replies::kLeft));
    ASSERT_TRUE(leaving.back()->IsValid()) << ::GetLastError();
  }
  // Under way: the floods are answered, and the others have written more
  // requests than the pipe holds, so the server has read and answered
  // some of them.
  for (const auto& flood : reading) {
    ASSERT_TRUE(servertest::WaitUntil([&] { return flood->RepliesRead() >= 100; }));
  }
  for (const auto& flood : leaving) {
    ASSERT_TRUE(servertest::WaitUntil([&] { return flood->RequestsWritten() >= 300; }));
  }
  servertest::StopWithinBound(server_);
  EXPECT_EQ(events_.Count(connection_event_kind::ended, end_reason::server_stopped), 5);
  reading.clear();
  leaving.clear();
  ExpectStoppedForGood();
}

TEST_F(StopTest, AFullPipeGetsAtMostOneMoreRequestServed) {
  // The first request's handler holds the connection until the stop has
  // begun, while the flood fills the pipe: from then on every request is
  // there without a wait, so only the server's own check between calls
  // can end the serving.
  std::atomic<int> calls{0}, callsAfterTheStop{0};
  server_.start(
      [&](ryipc::request_context& context) -> DWORD {
        if (context.stopping()) ++callsAfterTheStop;
        if (calls++ == 0) ::WaitForSingleObject(context.stop_event(), kActionTimeoutMs);
        return 0;
      },
      options_);
  FloodClient flood(pipe_);
  ASSERT_TRUE(flood.IsValid()) << ::GetLastError();
  // The flood may be written before the server's thread has taken the
  // first request: both must have happened.
  ASSERT_TRUE(servertest::WaitUntil([&] { return calls >= 1 && flood.RequestsWritten() >= 100; }));
  ASSERT_EQ(calls, 1);
  servertest::StopWithinBound(server_);
  EXPECT_LE(callsAfterTheStop, 1);
  EXPECT_EQ(events_.Count(connection_event_kind::ended, end_reason::server_stopped), 1);
}

TEST_F(StopTest, WaitsForARunningHandlerWhichSeesTheStop) {
  ScopedEvent entered, release;
  std::atomic<bool> sawStopEvent{false}, stoppingThen{false}, handlerReturned{false};
  server_.start(
      [&](ryipc::request_context& context) -> DWORD {
        ::SetEvent(entered.Get());
        const HANDLE waits[] = {context.stop_event(), release.Get()};
        if (::WaitForMultipleObjects(2, waits, FALSE, kActionTimeoutMs) == WAIT_OBJECT_0) {
          stoppingThen = context.stopping();
          sawStopEvent = true;
        }
        ::WaitForSingleObject(release.Get(), kActionTimeoutMs);
        context.write_reply("late");
        handlerReturned = true;
        return 0;
      },
      options_);
  CClient client(pipe_);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  CClient::Reply reply;
  std::thread caller([&] { reply = client.Call(0x1, "x"); });
  ASSERT_EQ(::WaitForSingleObject(entered.Get(), kActionTimeoutMs), WAIT_OBJECT_0);

  std::atomic<bool> stopReturned{false};
  std::thread stopper([&] {
    servertest::StopWithinBound(server_);
    stopReturned = true;
  });
  EXPECT_TRUE(servertest::WaitUntil([&] { return sawStopEvent.load(); }));
  EXPECT_TRUE(stoppingThen);
  // The handler still runs: the stop has not returned, and cannot.
  EXPECT_FALSE(stopReturned);
  ::SetEvent(release.Get());
  stopper.join();
  EXPECT_TRUE(handlerReturned);
  caller.join();
  // A handler that returns during the stop still has its reply taken.
  EXPECT_EQ(reply.error, 0u);
  EXPECT_EQ(reply.bytes, "late");
  client.Close();
  ExpectStoppedForGood();
}

// How the server serves in a test of a stop from its own handler.
enum class Serving { kStart, kServe };

class StopFromHandlerTest : public StopTest, public ::testing::WithParamInterface<Serving> {};

TEST_P(StopFromHandlerTest, ReturnsAtOnceAndTheServingEndsAfterTheHandler) {
  std::atomic<bool> stopReturnedInHandler{false};
  const ryipc::request_handler handler = [&](ryipc::request_context& context) -> DWORD {
    server_.stop();  // cannot wait for this very thread
    stopReturnedInHandler = true;
    context.write_reply("bye");
    return 0;
  };
  std::atomic<bool> served{false};
  std::error_code serveError = ryipc::make_error_code(ERROR_GEN_FAILURE);
  std::thread serving;
  if (GetParam() == Serving::kStart) {
    server_.start(handler, options_);
  } else {
    serving = std::thread([&] {
      server_.serve(handler, options_, serveError);
      served = true;
    });
  }
  {
    CClient client(pipe_);
    ASSERT_TRUE(client.IsValid()) << ::GetLastError();
    const CClient::Reply reply = client.Call(0x1, "stop");
    EXPECT_EQ(reply.error, 0u);
    EXPECT_EQ(reply.bytes, "bye");
  }
  EXPECT_TRUE(stopReturnedInHandler);
  if (GetParam() == Serving::kServe) {
    servertest::WithinBound("serve()", [&] { serving.join(); });
    EXPECT_TRUE(served);
    EXPECT_FALSE(serveError) << serveError.message();
  }
  // A second stop, from outside, waits for the rest and returns.
  servertest::StopWithinBound(server_);
  EXPECT_EQ(events_.Count(connection_event_kind::ended, end_reason::server_stopped), 1);
  ExpectStoppedForGood();
}

INSTANTIATE_TEST_SUITE_P(Serving, StopFromHandlerTest,
                         ::testing::Values(Serving::kStart, Serving::kServe), [](const auto& info) {
                           return std::string(info.param == Serving::kStart ? "Start" : "Serve");
                         });

TEST_F(StopTest, TwoStopsAtOnceBothReturnStopped) {
  server_.start(Echo, options_);
  CClient client(pipe_);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  ASSERT_TRUE(events_.WaitForCount(1, connection_event_kind::started));
  std::thread first([&] { servertest::StopWithinBound(server_); });
  std::thread second([&] { servertest::StopWithinBound(server_); });
  first.join();
  second.join();
  EXPECT_EQ(events_.Count(connection_event_kind::ended, end_reason::server_stopped), 1);
  std::error_code ec = ryipc::make_error_code(ERROR_GEN_FAILURE);
  server_.stop(ec);  // and once more, after
  EXPECT_FALSE(ec);
  client.Close();
  ExpectStoppedForGood();
}

TEST_F(StopTest, AStoppedServerServesNoMore) {
  servertest::StopWithinBound(server_);  // before it ever served
  for (const bool ownThread : {false, true}) {
    SCOPED_TRACE(ownThread);
    std::error_code ec;
    if (ownThread) {
      server_.start(Echo, options_, ec);
    } else {
      server_.serve(Echo, options_, ec);
    }
    EXPECT_EQ(ec, ryipc::make_error_code(ERROR_INVALID_HANDLE));
  }
  ExpectStoppedForGood();
}

TEST_F(StopTest, TheDestructorAndTheMoveAssignmentStopAndJoin) {
  const std::wstring pipe = testsupport::UniquePipeName();
  auto server = std::make_unique<ryipc::server>(pipe);
  server->start(Echo, options_);
  const CClient client(pipe);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  ASSERT_TRUE(events_.WaitForCount(1, connection_event_kind::started));
  servertest::WithinBound("~server()", [&] { server.reset(); });
  EXPECT_EQ(events_.Count(connection_event_kind::ended, end_reason::server_stopped), 1);
  server_.start(Echo, options_);
  servertest::WithinBound("server::operator=(server&&)", [&] { server_ = ryipc::server(); });
  EXPECT_EQ(servertest::CountThreads(), threadsBefore_) << "threads left running";
}

}  // namespace
