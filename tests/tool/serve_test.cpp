// serve_test.cpp — `ryipcctl serve` against clients that would keep it
// from stopping or hold its connections: floods, silent clients, too many
// clients, too many from one process.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/events.h"
#include "support/flood_client.h"
#include "support/peers.h"
#include "support/pipe_names.h"
#include "support/program.h"
#include "support/raw_pipe.h"
#include "support/timeouts.h"
#include "tool/hostile_clients.h"
#include "tool/legitimate_call.h"
#include "tool/serve_process.h"
#include "unique_handle.h"

namespace {

using testsupport::EmptyRequest;
using testsupport::FloodClient;
using testsupport::kActionTimeoutMs;
using testsupport::RawHeader;
using testsupport::RawPipe;
using tooltest::HostileClients;
using tooltest::Hostility;
using tooltest::ServeProcess;

// ConnectRaw opens a client end, waiting while every instance is busy;
// null when the pipe cannot be opened.
std::unique_ptr<RawPipe> ConnectRaw(const std::wstring& pipe) {
  const std::wstring path = testsupport::PipePath(pipe);
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto client = std::make_unique<RawPipe>(testsupport::kClientEnd, pipe);
    if (client->IsValid()) return client;
    if (::GetLastError() != ERROR_PIPE_BUSY) return nullptr;
    ::WaitNamedPipeW(path.c_str(), 200);
  }
  return nullptr;
}

// Served tells whether one empty request on `client` gets its reply.
bool Served(RawPipe& client) {
  testsupport::Bytes none;
  RawHeader reply{};
  return client.WriteFrame(EmptyRequest(), none) && client.ReadFrame(reply, none) &&
         reply.sizeOrStatus == 0;
}

// ClosedByServer waits until the server has closed `client`'s connection;
// false when it is still open after the tests' action time-out.
bool ClosedByServer(const RawPipe& client) {
  for (DWORD waited = 0; waited < testsupport::kActionTimeoutMs; waited += 50) {
    if (client.Available() < 0) return true;
    ::Sleep(50);
  }
  return false;
}

// AddressSpaceHog reserves every free range of another process's address
// space of at least `smallest` bytes, so that nothing as large as a
// thread's stack fits any more, until it is destroyed.
class AddressSpaceHog {
 public:
  AddressSpaceHog(DWORD processId, SIZE_T smallest)
      : process_(
            ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_QUERY_INFORMATION, FALSE, processId)) {
    if (!process_.IsValid()) return;
    for (SIZE_T size = SIZE_T{1} << 30; size >= smallest; size /= 2) {
      while (void* range =
                 ::VirtualAllocEx(process_.Get(), nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
        ranges_.push_back(range);
      }
    }
  }
  ~AddressSpaceHog() { Release(); }
  AddressSpaceHog(const AddressSpaceHog&) = delete;
  AddressSpaceHog& operator=(const AddressSpaceHog&) = delete;
  bool Reserved() const { return !ranges_.empty(); }
  void Release() {
    for (void* range : ranges_) ::VirtualFreeEx(process_.Get(), range, 0, MEM_RELEASE);
    ranges_.clear();
    process_.Reset();
  }

 private:
  ryipc::UniqueHandle process_;
  std::vector<void*> ranges_;
};

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override { pipe_ = testsupport::UniquePipeName(); }
  std::wstring pipe_;
};

TEST_F(ServeTest, StopEndsConnectionsThatAFloodKeepsBusy) {
  ServeProcess serve(pipe_, {});
  ASSERT_TRUE(serve.WaitUntilServing()) << serve.program().Errors();
  std::vector<std::unique_ptr<FloodClient>> floods;
  for (int i = 0; i < 2; ++i) {
    floods.push_back(std::make_unique<FloodClient>(pipe_));
    ASSERT_TRUE(floods.back()->IsValid());
  }
  // Under way: both connections are answering.
  for (const auto& flood : floods) {
    for (DWORD waited = 0; flood->RepliesRead() < 100 && waited < testsupport::kActionTimeoutMs;
         waited += 10) {
      ::Sleep(10);
    }
    ASSERT_GE(flood->RepliesRead(), 100u);
  }
  // The floods go on while the server stops; it must end all the same
  // (the bound only keeps a hang from lasting for ever).
  EXPECT_EQ(serve.Stop(), 0);
  EXPECT_NE(serve.program().Output().find("stopped"), std::string::npos);
}

TEST_F(ServeTest, IdleTimeoutClosesOnlyTheSilentConnection) {
  ServeProcess serve(pipe_, {L"--idle-timeout", L"1", L"--verbose"});
  ASSERT_TRUE(serve.WaitUntilServing()) << serve.program().Errors();
  const auto silent = ConnectRaw(pipe_);
  const auto talking = ConnectRaw(pipe_);
  ASSERT_TRUE(silent && talking);
  // Requests a few times a second keep a connection open well past the
  // time-out.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(Served(*talking)) << "call " << i;
    ::Sleep(300);
  }
  EXPECT_TRUE(ClosedByServer(*silent));
  EXPECT_TRUE(Served(*talking));
  EXPECT_EQ(serve.Stop(), 0);
  const std::string log = serve.program().Output();
  EXPECT_NE(log.find("ended after 0 calls: idle for 1 s"), std::string::npos) << log;
}

// However a client keeps the server waiting on it (for a request, for the
// rest of one, or for it to take its reply), the idle clock runs.
TEST_F(ServeTest, IdleTimeoutEndsAConnectionWhateverItsClientKeepsTheServerWaitingFor) {
  for (const Hostility hostility :
       {Hostility::kSilent, Hostility::kHeaderOnly, Hostility::kUnreadReply}) {
    SCOPED_TRACE(tooltest::HostilityName(hostility));
    const std::wstring pipe = testsupport::UniquePipeName();
    ServeProcess serve(pipe, {L"--idle-timeout", L"1", L"--verbose"});
    ASSERT_TRUE(serve.WaitUntilServing()) << serve.program().Errors();
    HostileClients client(pipe, hostility, 1);
    ASSERT_TRUE(client.WaitUntilInPlace());
    EXPECT_TRUE(serve.program().WaitForOutput("connection 1: ended after 0 calls: idle for 1 s"))
        << serve.program().Output();
    EXPECT_EQ(serve.Stop(), 0);
  }
}

TEST_F(ServeTest, ClientsBeyondMaxConnectionsAreClosedAtOnce) {
  ServeProcess serve(pipe_, {L"--max-connections", L"2", L"--verbose"});
  ASSERT_TRUE(serve.WaitUntilServing()) << serve.program().Errors();
  auto first = ConnectRaw(pipe_);
  const auto second = ConnectRaw(pipe_);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(Served(*first));
  ASSERT_TRUE(Served(*second));

  const auto third = ConnectRaw(pipe_);
  ASSERT_TRUE(third);
  EXPECT_TRUE(ClosedByServer(*third));
  EXPECT_TRUE(Served(*first));
  EXPECT_TRUE(Served(*second));

  // A place that frees up is taken by the next client (once the server has
  // seen the first one go).
  first.reset();
  bool servedAfter = false;
  for (int attempt = 0; attempt < 100 && !servedAfter; ++attempt) {
    const auto next = ConnectRaw(pipe_);
    servedAfter = next && Served(*next);
    if (!servedAfter) ::Sleep(100);
  }
  EXPECT_TRUE(servedAfter);
  EXPECT_EQ(serve.Stop(), 0);
  const std::string log = serve.program().Output();
  EXPECT_NE(log.find("connection 3: refused: 2 connections are open already"), std::string::npos)
      << log;
}

// HoldSilentConnections PIPE COUNT: COUNT silent connections to PIPE from
// this one process; sets "holding" once each has been opened (the server
// may have closed some since), and keeps them until the test sets
// "finished".
RYIPC_PEER_MAIN(HoldSilentConnections) {
  if (args.size() != 2) return 2;
  const testsupport::ScopedEvent holding(testsupport::EventName(args[0], L"holding"));
  const testsupport::ScopedEvent finished(testsupport::EventName(args[0], L"finished"));
  HostileClients clients(args[0], Hostility::kSilent, static_cast<unsigned>(std::stoul(args[1])));
  if (!clients.WaitUntilInPlace()) return 1;
  ::SetEvent(holding.Get());
  return ::WaitForSingleObject(finished.Get(), kActionTimeoutMs) == WAIT_OBJECT_0 ? 0 : 1;
}

// One process's silent connections fill --max-connections, and another
// process's client is closed at once: without an idle time-out, for as
// long as the first likes. --max-per-client holds the first process to its
// share, and the other is served.
struct ShareCase {
  const char* name;
  std::vector<std::wstring> args;
  bool served;  // the other process's call
};
void PrintTo(const ShareCase& c, std::ostream* out) { *out << c.name; }

class ServeShareTest : public ::testing::TestWithParam<ShareCase> {};

constexpr unsigned kShare = 8;  // --max-per-client

TEST_P(ServeShareTest, AnotherProcessIsServedOnlyUnderAPerClientLimit) {
  constexpr unsigned kHeld = 64;
  const ShareCase& c = GetParam();
  const std::wstring pipe = testsupport::UniquePipeName();
  std::vector<std::wstring> args = {L"--max-connections", std::to_wstring(kHeld), L"--idle-timeout",
                                    L"0", L"--verbose"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ServeProcess serve(pipe, args);
  ASSERT_TRUE(serve.WaitUntilServing()) << serve.program().Errors();
  const testsupport::ScopedEvent holding(testsupport::EventName(pipe, L"holding"));
  const testsupport::ScopedEvent finished(testsupport::EventName(pipe, L"finished"));
  testsupport::Peer child =
      testsupport::SpawnPeer("HoldSilentConnections", {pipe, std::to_wstring(kHeld)});
  ASSERT_TRUE(child.Started());
  const HANDLE waits[] = {holding.Get(), child.Process()};
  ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, kActionTimeoutMs), WAIT_OBJECT_0)
      << "the child ended or hangs before opening its connections";
  // The server has taken the last of them in: accepted or refused.
  ASSERT_TRUE(serve.program().WaitForOutput("connection " + std::to_string(kHeld) + ": "))
      << serve.program().Output();

  EXPECT_EQ(tooltest::CallWithin(pipe, kActionTimeoutMs), c.served);
  ::SetEvent(finished.Get());
  EXPECT_EQ(child.WaitForExit(), 0);
  EXPECT_EQ(serve.Stop(), 0);
  const std::string log = serve.program().Output();
  const std::string refused =
      c.served ? "connection " + std::to_string(kShare + 1) + ": refused: its process (id " +
                     std::to_string(child.Id()) + ") holds " + std::to_string(kShare) +
                     " connections already"
               : "connection " + std::to_string(kHeld + 1) + ": refused: " + std::to_string(kHeld) +
                     " connections are open already";
  EXPECT_NE(log.find(refused), std::string::npos) << log;
}

const ShareCase kShareCases[] = {
    {"NoPerClientLimit", {}, false},
    {"MaxPerClient", {L"--max-per-client", std::to_wstring(kShare)}, true},
};
INSTANTIATE_TEST_SUITE_P(Limits, ServeShareTest, ::testing::ValuesIn(kShareCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop event made before the server, by anyone, is refused: its maker
// could stop the server whenever it liked, or at once by signalling it
// first.
TEST_F(ServeTest, AStopEventThatExistsAlreadyIsRefused) {
  enum class Squatter { kEvent, kSignalledEvent, kMutex };
  struct Case {
    const char* name;
    Squatter squatter;
  };
  const Case kCases[] = {
      {"an event", Squatter::kEvent},
      {"a signalled event", Squatter::kSignalledEvent},
      {"a mutex of that name", Squatter::kMutex},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::wstring pipe = testsupport::UniquePipeName();
    const std::wstring name = testsupport::EventName(pipe, L"stop");
    const ryipc::UniqueHandle squatter(c.squatter == Squatter::kMutex
                                           ? ::CreateMutexW(nullptr, FALSE, name.c_str())
                                           : ::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    ASSERT_TRUE(squatter.IsValid());
    if (c.squatter == Squatter::kSignalledEvent) ::SetEvent(squatter.Get());
    std::string out, err;
    EXPECT_EQ(testsupport::RunProgram(
                  L"ryipcctl.exe", {L"serve", L"--pipe", pipe, L"--stop-event", name}, &out, &err),
              2);
    EXPECT_NE(err.find("--stop-event: an object named"), std::string::npos) << err;
    EXPECT_NE(err.find("exists already"), std::string::npos) << err;
    EXPECT_EQ(out.find("serving"), std::string::npos) << out;
  }
}

// A connection for which no thread can be made is closed and logged; the
// server lives on and serves the next client once threads can be made
// again. The server's address space is filled from outside, so that no
// thread stack fits.
TEST_F(ServeTest, AClientWithoutAThreadIsClosedAndTheServerGoesOn) {
  // No idle time-out: filling a 64-bit address space takes longer than the
  // default one, which would end the earlier connection meanwhile.
  ServeProcess serve(pipe_, {L"--verbose", L"--idle-timeout", L"0"});
  ASSERT_TRUE(serve.WaitUntilServing()) << serve.program().Errors();
  const auto before = ConnectRaw(pipe_);
  ASSERT_TRUE(before && Served(*before));
  {
    // Down to the allocation granularity: a connection thread's stack
    // reserves only 128 KiB (1 MiB under Wine).
    AddressSpaceHog hog(serve.program().Id(), 64 * 1024);
    ASSERT_TRUE(hog.Reserved());
    const auto refused = ConnectRaw(pipe_);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(serve.program().WaitForOutput("no thread could be made for it"))
        << serve.program().Errors();
    EXPECT_TRUE(ClosedByServer(*refused));
  }
  // Only once the space is back: a request may need the heap to grow,
  // which a full address space refuses, and then the server closes that
  // connection too, as it should.
  EXPECT_TRUE(Served(*before)) << serve.program().Output();
  const auto after = ConnectRaw(pipe_);
  ASSERT_TRUE(after);
  EXPECT_TRUE(Served(*after));
  EXPECT_EQ(serve.Stop(), 0);
}

// One local user's 64 connections, of each kind that holds a connection
// without finishing a call, against a server with its defaults and a short
// idle time-out: every call of another client is answered, each within
// twice the idle time-out and a second, over two idle periods (so that
// reconnecting clients have been closed and are back in between). The
// bound leaves room for a loaded machine; unhindered, a call takes
// milliseconds.
struct AvailabilityCase {
  const char* name;
  Hostility hostility;
};
void PrintTo(const AvailabilityCase& c, std::ostream* out) { *out << c.name; }

class ServeAvailabilityTest : public ::testing::TestWithParam<AvailabilityCase> {};

TEST_P(ServeAvailabilityTest, EveryCallOfAnotherClientIsAnswered) {
  constexpr unsigned kAttackers = 64;
  constexpr DWORD kIdleTimeoutSeconds = 2;
  constexpr DWORD kBoundMs = 2 * kIdleTimeoutSeconds * 1000 + 1000;
  const std::wstring pipe = testsupport::UniquePipeName();
  ServeProcess serve(pipe, {L"--idle-timeout", std::to_wstring(kIdleTimeoutSeconds), L"--verbose"});
  ASSERT_TRUE(serve.WaitUntilServing()) << serve.program().Errors();
  HostileClients attack(pipe, GetParam().hostility, kAttackers);
  ASSERT_TRUE(attack.WaitUntilInPlace());
  ASSERT_TRUE(
      serve.program().WaitForOutput("connection " + std::to_string(kAttackers) + ": accepted"))
      << serve.program().Output();
  for (int call = 0; call < 4; ++call) {
    EXPECT_TRUE(tooltest::CallWithin(pipe, kBoundMs)) << "call " << call;
    ::Sleep(1000);
  }
  EXPECT_EQ(serve.Stop(), 0);
}

const AvailabilityCase kAvailabilityCases[] = {
    {"Silent", Hostility::kSilent},
    {"HeaderOnly", Hostility::kHeaderOnly},
    {"UnreadReply", Hostility::kUnreadReply},
    {"Reconnecting", Hostility::kReconnecting},
};
INSTANTIATE_TEST_SUITE_P(AttackerKinds, ServeAvailabilityTest,
                         ::testing::ValuesIn(kAvailabilityCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
