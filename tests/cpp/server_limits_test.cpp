// server_limits_test.cpp — ryipc::server's options at work (the connection
// limits, one of them against a client in another process, and the idle
// time-out), options out of range, and a server used wrongly: null,
// moved-from, serving twice at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cpp/server_harness.h"
#include "ryipc.hpp"
#include "support/events.h"
#include "support/peers.h"
#include "support/pipe_names.h"
#include "support/raw_pipe.h"
#include "support/timeouts.h"

namespace {

using ryipc::connection_event_kind;
using ryipc::end_reason;
using servertest::CClient;
using servertest::Echo;
using servertest::EventLog;
using testsupport::kActionTimeoutMs;
using testsupport::ScopedEvent;

// The tests run a live ryipc::server on a unique pipe name and judge it from two sides: what
// clients get back, and which events the EventLog recorded. Served is the common probe, an echoed
// "ping" that proves a connection is accepted and answered. Since the server ends connections on
// its own time, tests wait for an event before relying on its effect. A table then drives each
// option setter in its two forms, and the last tests put servers into states where operations must
// fail with a set code.
bool Served(const CClient& client) {
  const CClient::Reply reply = client.Call(0x1, "ping");
  return reply.error == 0 && reply.bytes == "ping";
}

// Members are destroyed in reverse order, so events_ goes before server_. TearDown therefore stops
// the server first, while the observer that points into events_ can still be called.
class LimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_ = testsupport::UniquePipeName();
    server_ = ryipc::server(pipe_);
    // Set before the test body adds its own limit to the same options, so the server reports to
    // events_ in each of these tests.
    options_.on_connection(events_.Observer());
  }
  void TearDown() override {
    if (server_.is_open()) servertest::StopWithinBound(server_);
  }

  std::wstring pipe_;
  ryipc::server server_;
  EventLog events_;
  ryipc::server_options options_;
};

// ---- connections per client process ----------------------------------

// HoldConnections PIPE COUNT: opens COUNT connections, each served once;
// then one more, which the server must close at once; sets "holding" and
// keeps the COUNT until the test sets "finished", when each is served again.
RYIPC_PEER_MAIN(HoldConnections) {
  if (args.size() != 2) return 2;
  int failures = 0;
  // Parent and child build the event names from the same pipe name and so meet on the same two
  // events.
  const ScopedEvent holding(testsupport::EventName(args[0], L"holding"));
  const ScopedEvent finished(testsupport::EventName(args[0], L"finished"));
  std::vector<std::unique_ptr<CClient>> held;
  for (int i = 0; i < std::stoi(args[1]); ++i) {
    held.push_back(std::make_unique<CClient>(args[0]));
    PEER_CHECK(held.back()->IsValid() && Served(*held.back()));
  }
  {
    // Connecting still succeeds at the limit; the refusal only shows when the first call fails.
    const CClient extra(args[0]);
    PEER_CHECK(extra.IsValid());
    PEER_CHECK(extra.Call(0x1, "one too many").error != 0);
  }
  ::SetEvent(holding.Get());
  // The bound lets the child end by itself if the parent fails before it sets the event.
  PEER_CHECK(::WaitForSingleObject(finished.Get(), kActionTimeoutMs) == WAIT_OBJECT_0);
  for (const auto& client : held) PEER_CHECK(Served(*client));
  return failures;
}

TEST_F(LimitTest, AProcessAtItsLimitIsRefusedWhileOthersAreServed) {
  // The limit equals the count given to the child below: its connections 1 to 3 are served and the
  // fourth is refused.
  server_.start(Echo, options_.max_connections_per_client(3));
  const ScopedEvent holding(testsupport::EventName(pipe_, L"holding"));
  const ScopedEvent finished(testsupport::EventName(pipe_, L"finished"));
  testsupport::Peer child = testsupport::SpawnPeer("HoldConnections", {pipe_, L"3"});
  ASSERT_TRUE(child.Started());
  // Waiting on the process as well reports a child that died early at once instead of after the
  // time-out. That gives WAIT_OBJECT_0 + 1, which fails the check; "holding" comes first and so
  // wins if both are set.
  const HANDLE waits[] = {holding.Get(), child.Process()};
  ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, kActionTimeoutMs), WAIT_OBJECT_0)
      << "the child ended or hangs before holding its connections";

  // This process has no connection yet, so it is within its own limit while the child is at 3 of
  // 3.
  const CClient mine(pipe_);
  ASSERT_TRUE(mine.IsValid()) << ::GetLastError();
  EXPECT_TRUE(Served(mine));
  EXPECT_EQ(events_.Count(connection_event_kind::refused, end_reason::client_limit), 1);
  for (const EventLog::Event& event : events_.Events()) {
    if (event.kind == connection_event_kind::refused) {
      // The refused event must still name the client's process, though that client was never
      // served.
      EXPECT_EQ(event.processId, child.Id());
    }
  }
  ::SetEvent(finished.Get());
  // An exit code of 0 also covers the child's last round, in which the held connections are served
  // again after the refusal.
  EXPECT_EQ(child.WaitForExit(), 0) << "the child's checks failed";
}

// ---- connections in all -------------------------------------------------

TEST_F(LimitTest, BeyondTheCapANewClientIsClosedUntilAPlaceIsFree) {
  server_.start(Echo, options_.max_connections(2));
  auto first = std::make_unique<CClient>(pipe_);
  const CClient second(pipe_);
  ASSERT_TRUE(first->IsValid() && second.IsValid()) << ::GetLastError();
  // A served call on both proves that the server has taken them in, so the third client surely
  // meets 2 of 2 places in use.
  EXPECT_TRUE(Served(*first));
  EXPECT_TRUE(Served(second));
  {
    const CClient third(pipe_);
    ASSERT_TRUE(third.IsValid()) << ::GetLastError();
    EXPECT_NE(third.Call(0x1, "x").error, 0u);
  }
  EXPECT_EQ(events_.Count(connection_event_kind::refused, end_reason::connection_limit), 1);
  first.reset();
  // The server learns of the close later than the client makes it. Without this wait the fourth
  // client could still find both places taken and be refused.
  ASSERT_TRUE(events_.WaitForCount(1, connection_event_kind::ended, end_reason::client_closed));
  const CClient fourth(pipe_);
  ASSERT_TRUE(fourth.IsValid()) << ::GetLastError();
  EXPECT_TRUE(Served(fourth));
}

// ---- the idle time-out ------------------------------------------------

TEST_F(LimitTest, ASilentClientEndsWhileOneThatCallsStays) {
  // Fifteen calls with 100 ms between them last at least 1.5 s, so the talking connection outlives
  // the 1 s time-out, which the silent one runs into.
  server_.start(Echo, options_.idle_timeout(std::chrono::seconds(1)));
  const CClient silent(pipe_);
  const CClient talking(pipe_);
  ASSERT_TRUE(silent.IsValid() && talking.IsValid()) << ::GetLastError();
  // Calls ten times per time-out keep a connection well inside it.
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(Served(talking)) << "call " << i;
    ::Sleep(100);
  }
  ASSERT_TRUE(events_.WaitForCount(1, connection_event_kind::ended, end_reason::idle_timeout));
  EXPECT_TRUE(Served(talking));
  EXPECT_NE(silent.Call(0x1, "x").error, 0u);
  // Exactly one end in all shows that the talking connection was not ended and replaced.
  EXPECT_EQ(events_.Count(connection_event_kind::ended), 1);
}

TEST_F(LimitTest, AHandlersOwnTimeIsNotIdle) {
  server_.start(
      [](ryipc::request_context& context) -> DWORD {
        ::Sleep(1000);  // five time-outs
        return Echo(context);
      },
      options_.idle_timeout(std::chrono::milliseconds(200)));
  const CClient client(pipe_);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  // The reply arrives after 1000 ms against a time-out of 200 ms, so it can only come if the
  // handler's running time does not count.
  EXPECT_TRUE(Served(client));
  EXPECT_EQ(events_.Count(connection_event_kind::ended), 0);
}

TEST_F(LimitTest, AReplyTheClientDoesNotTakeEndsByTheTimeout) {
  server_.start(
      [](ryipc::request_context& context) -> DWORD {
        // The reply is as large as the room the client asked for, which the raw request below sets
        // to RYIPC_MAX_PAYLOAD.
        context.set_reply_size(context.reply_capacity());  // 64 KiB of zeros
        return 0;
      },
      options_.idle_timeout(std::chrono::milliseconds(300)));
  // A request for the largest reply, which more than fills the pipe's
  // buffer; the client never reads it.
  testsupport::RawPipe client(testsupport::kClientEnd, pipe_);
  // A raw pipe is used because CClient's call would read the reply, and the server's write would
  // then finish.
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  testsupport::RawHeader request{};
  request.version = 1;
  request.code = 1;
  request.capacityOrSize = RYIPC_MAX_PAYLOAD;
  ASSERT_TRUE(client.WriteFrame(request, {}));
  ASSERT_TRUE(events_.WaitForCount(1, connection_event_kind::ended, end_reason::idle_timeout));
}

// ---- options out of range ---------------------------------------------

struct OptionCase {
  // Also becomes the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // Both setters of a case must give the same value to the same option, as one expected outcome
  // judges the two.
  std::function<void(ryipc::server_options&, std::error_code&)> setWithCode;
  std::function<void(ryipc::server_options&)> setThrowing;
  bool accepted;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the object's
// raw bytes.
void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

using std::chrono::milliseconds;
// Cases sit on both sides of each upper bound: 65535 is accepted and 65536 refused. For the idle
// time-out 0xFFFFFFFE ms is the longest, since 0xFFFFFFFF is INFINITE to Windows waits.
const OptionCase kOptionCases[] = {
    {"MaxConnectionsAtTheLimit", [](auto& o, auto& ec) { o.max_connections(65535, ec); },
     [](auto& o) { o.max_connections(65535); }, true},
    {"MaxConnectionsBeyond", [](auto& o, auto& ec) { o.max_connections(65536, ec); },
     [](auto& o) { o.max_connections(65536); }, false},
    {"PerClientAtTheLimit", [](auto& o, auto& ec) { o.max_connections_per_client(65535, ec); },
     [](auto& o) { o.max_connections_per_client(65535); }, true},
    {"PerClientBeyond", [](auto& o, auto& ec) { o.max_connections_per_client(65536, ec); },
     [](auto& o) { o.max_connections_per_client(65536); }, false},
    {"IdleTimeoutLongest", [](auto& o, auto& ec) { o.idle_timeout(milliseconds(0xFFFFFFFE), ec); },
     [](auto& o) { o.idle_timeout(milliseconds(0xFFFFFFFE)); }, true},
    {"IdleTimeoutInfinite", [](auto& o, auto& ec) { o.idle_timeout(milliseconds(0xFFFFFFFF), ec); },
     [](auto& o) { o.idle_timeout(milliseconds(0xFFFFFFFF)); }, false},
    {"IdleTimeoutNegative", [](auto& o, auto& ec) { o.idle_timeout(milliseconds(-1), ec); },
     [](auto& o) { o.idle_timeout(milliseconds(-1)); }, false},
};

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

// What the options hold, to tell whether a setter changed them.
std::vector<long long> Values(const ryipc::server_options& o) {
  return {static_cast<long long>(o.max_connections()),
          static_cast<long long>(o.max_connections_per_client()),
          static_cast<long long>(o.idle_timeout().count())};
}

TEST_P(OptionTest, AValueOutOfRangeIsRefusedWhenGivenAndChangesNothing) {
  const OptionCase& c = GetParam();
  ryipc::server_options options;
  // The values 7, 3 and 500 ms differ from those in the table, so an accepted setter must show up
  // as a change in Values.
  options.max_connections(7).max_connections_per_client(3).idle_timeout(milliseconds(500));
  const std::vector<long long> before = Values(options);

  // Starts as a failure, so an accepted value passes only if the setter clears the code.
  std::error_code ec = ryipc::make_error_code(ERROR_GEN_FAILURE);
  c.setWithCode(options, ec);
  // Copied after the first setter ran. When that one refused, the copy still holds the starting
  // values, and the throwing form is checked against them too.
  ryipc::server_options thrown = options;
  // Stays 0 when nothing is thrown, which is what an accepted value must give.
  DWORD thrownCode = 0;
  try {
    c.setThrowing(thrown);
  } catch (const ryipc::error& e) {
    thrownCode = e.win32();
  }
  if (c.accepted) {
    EXPECT_FALSE(ec);
    EXPECT_NE(Values(options), before);
    EXPECT_EQ(thrownCode, 0u);
  } else {
    EXPECT_EQ(ec, ryipc::make_error_code(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Values(options), before);
    EXPECT_EQ(thrownCode, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Values(thrown), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Options, OptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a server used wrongly --------------------------------------------

// Every operation of a null server, in both forms, gives 6.
void ExpectNullServer(ryipc::server& server) {
  EXPECT_FALSE(server.is_open());
  EXPECT_FALSE(server);
  EXPECT_EQ(server.native_handle(), nullptr);
  const std::function<void(std::error_code&)> withCode[] = {
      [&](std::error_code& ec) { server.serve(Echo, {}, ec); },
      [&](std::error_code& ec) { server.start(Echo, {}, ec); },
      [&](std::error_code& ec) { server.stop(ec); },
  };
  for (const auto& operation : withCode) {
    // A fresh code for each operation, so that the error of one cannot pass for that of the next.
    std::error_code ec;
    operation(ec);
    EXPECT_EQ(ec, ryipc::make_error_code(ERROR_INVALID_HANDLE));
  }
  const std::function<void()> throwing[] = {
      [&] { server.serve(Echo); },
      [&] { server.start(Echo); },
      [&] { server.stop(); },
  };
  for (const auto& operation : throwing) {
    try {
      operation();
      // Without this line an operation that returned normally would pass unnoticed.
      ADD_FAILURE() << "no throw";
    } catch (const ryipc::error& e) {
      EXPECT_EQ(e.win32(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
  }
}

TEST(MisuseTest, ANullOrMovedFromServerGivesInvalidHandle) {
  ryipc::server null;
  ExpectNullServer(null);

  const std::wstring pipe = testsupport::UniquePipeName();
  ryipc::server moved(pipe);
  ryipc::server target(std::move(moved));
  // Use after the move is intended: the source must behave just like a server that was
  // default-constructed.
  ExpectNullServer(moved);
  // The server itself went with the move.
  target.start(Echo);
  const CClient client(pipe);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  EXPECT_TRUE(Served(client));
  servertest::StopWithinBound(target);
}

TEST(MisuseTest, ServingTwiceAtOnceIsBusyAndAnEmptyHandlerIsRefused) {
  ryipc::server server(testsupport::UniquePipeName());
  std::error_code ec;
  // Tried while nothing is serving, so the code can only be about the empty handler. The start
  // below also shows that the refusal left the server usable.
  server.serve(ryipc::request_handler(), {}, ec);
  EXPECT_EQ(ec, ryipc::make_error_code(ERROR_INVALID_PARAMETER));

  server.start(Echo);
  // start has returned with the serving still going on, so both forms must be refused. A serve
  // that was let in would block this thread.
  server.serve(Echo, {}, ec);
  EXPECT_EQ(ec, ryipc::make_error_code(ERROR_BUSY));
  server.start(Echo, {}, ec);
  EXPECT_EQ(ec, ryipc::make_error_code(ERROR_BUSY));
  servertest::StopWithinBound(server);
}

TEST(MisuseTest, ClosingTheNativeHandleEndsServeWithInvalidHandle) {
  const std::wstring pipe = testsupport::UniquePipeName();
  ryipc::server server(pipe);
  EventLog events;
  std::error_code ec;
  std::atomic<bool> served{false};
  // serve blocks until the serving ends, so it needs its own thread. It writes ec there, and the
  // checks read it only after the join.
  std::thread serving([&] {
    server.serve(Echo, ryipc::server_options().on_connection(events.Observer()), ec);
    served = true;
  });
  const CClient client(pipe);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  // Proves that serving has begun and holds one connection before the handle is closed, which is
  // why one ended event is expected below.
  EXPECT_TRUE(Served(client));
  ASSERT_TRUE(RyIpcCloseServer(server.native_handle())) << ::GetLastError();
  // If serve does not return, the join would wait forever; the bound ends the program with a
  // message instead.
  servertest::WithinBound("serve()", [&] { serving.join(); });
  EXPECT_TRUE(served);
  EXPECT_EQ(ec, ryipc::make_error_code(ERROR_INVALID_HANDLE));
  EXPECT_EQ(events.Count(connection_event_kind::accept_failed), 1);
  // The failure ended the serving as a stop does.
  EXPECT_EQ(events.Count(connection_event_kind::ended, end_reason::server_stopped), 1);
  EXPECT_FALSE(server.is_open());
}

}  // namespace
