// hostile_peer_test.cpp — a live server in a process of its own (the
// HostileTarget peer) attacked by clients that break the protocol: seeded
// mutations of every header field and of payloads, pipelined requests,
// cuts and run-ons, stalls, connect-and-close storms, hundreds of idle
// connections, and peers killed half-way through a request or a reply.
// Every reply that is due is predicted from the protocol's rules
// (support/frame_model.h) and checked byte for byte; where none is due the
// server must end the connection, or keep waiting. After every burst the
// server still serves a correct client, its handles and its memory are
// what they were, and at the end it stops when told, with exit code 0.
//
// The counts here fit CI. RYIPC_SOAK_FRAMES (frames for each mutation
// test), RYIPC_SOAK_ROUNDS (rounds of the other attacks) and
// RYIPC_SOAK_SEED scale a run up; tools/soak.sh runs a soak that way.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostile_streams.h"
#include "hostile_target.h"
#include "ryipc.h"
#include "support/bounded_pipe.h"
#include "support/bytes.h"
#include "support/events.h"
#include "support/frame_model.h"
#include "support/peers.h"
#include "support/pipe_names.h"
#include "support/timeouts.h"
#include "support/watchdog.h"

namespace {

using hostile::CensusReport;
using testsupport::BoundedPipe;
using testsupport::Bytes;
using testsupport::kActionTimeoutMs;
using testsupport::ScopedEvent;
using testsupport::ServerAnswer;
using testsupport::StreamEnd;
using testsupport::ToHex;

const BYTE kKey[RYIPC_KEY_SIZE] = {0x3c, 0x11, 0x9a, 0x42, 0x07, 0xe5, 0x6b, 0xd0,
                                   0x18, 0xf3, 0x2e, 0x84, 0x5d, 0xa9, 0x70, 0xc6};
const BYTE kOtherKey[RYIPC_KEY_SIZE] = {0xc6, 0x70, 0xa9, 0x5d, 0x84, 0x2e, 0xf3, 0x18,
                                        0xd0, 0x6b, 0xe5, 0x07, 0x42, 0x9a, 0x11, 0x3c};

// Growth of the server's commit charge that a burst may leave once the
// server has warmed up: heap that the allocator keeps, not a leak. A leak
// of even a few bytes a frame or a connection is far above it in a soak.
constexpr std::uint64_t kMemorySlack = 1u << 20;

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 10);
}
std::uint64_t SoakFrames(std::uint64_t fallback) {
  return FromEnvironment("RYIPC_SOAK_FRAMES", fallback);
}
std::uint64_t SoakRounds() {
  return std::max<std::uint64_t>(1, FromEnvironment("RYIPC_SOAK_ROUNDS", 1));
}
std::uint32_t SoakSeed() {
  return static_cast<std::uint32_t>(FromEnvironment("RYIPC_SOAK_SEED", 20261224));
}

Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes bytes;
  for (std::size_t i = 0; i < size; ++i) {
    bytes.value.push_back(static_cast<std::uint8_t>((seed * 31 + i * 7) % 251));
  }
  return bytes;
}

const char* MoveName(BoundedPipe::Move move) {
  switch (move) {
    case BoundedPipe::Move::kClosed: return "closed";
    case BoundedPipe::Move::kSentBytes: return "sent bytes";
    case BoundedPipe::Move::kNothing: return "did nothing";
    default: return "failed otherwise";
  }
}

// ---- the target -------------------------------------------------------

// Target is the server process under attack, with or without a key.
class Target {
 public:
  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() {
    if (process_.IsRunning()) Stop();
    CloseCensus();
  }

  ::testing::AssertionResult Start(const BYTE* key) {
    key_ = key;
    pipeName_ = testsupport::UniquePipeName();
    stop_ = std::make_unique<ScopedEvent>(hostile::StopEvent(pipeName_));
    const ScopedEvent ready(hostile::ReadyEvent(pipeName_));
    process_ = testsupport::SpawnPeer(
        "HostileTarget", {pipeName_, key != nullptr ? ToHex(key, RYIPC_KEY_SIZE) : L""});
    const HANDLE waits[2] = {ready.Get(), process_.Process()};
    if (::WaitForMultipleObjects(2, waits, FALSE, kActionTimeoutMs) != WAIT_OBJECT_0) {
      return ::testing::AssertionFailure() << "the target did not get to listen";
    }
    return Connect(census_);
  }

  const std::wstring& PipeName() const { return pipeName_; }
  const BYTE* Key() const { return key_; }
  bool IsRunning() const { return process_.IsRunning(); }

  // Connect opens a connection of the library's own client, with the key.
  ::testing::AssertionResult Connect(ClientHandle& client) {
    client = RyIpcConnectEx(nullptr, pipeName_.c_str(), kActionTimeoutMs);
    if (client == 0) return ::testing::AssertionFailure() << "cannot connect: " << ::GetLastError();
    if (key_ != nullptr && !RyIpcSetClientPrivacy(client, key_)) {
      RyIpcCloseClient(client);
      client = 0;
      return ::testing::AssertionFailure() << "cannot set the key: " << ::GetLastError();
    }
    return ::testing::AssertionSuccess();
  }

  // Call makes one call on `client`, or on a new connection when it is 0,
  // bounded by a watchdog: true when it succeeded, with the reply.
  ::testing::AssertionResult Call(DWORD code, const Bytes& request, DWORD capacity, Bytes& reply,
                                  ClientHandle client = 0) {
    const bool ownConnection = client == 0;
    if (ownConnection) {
      if (auto connected = Connect(client); !connected) return connected;
    }
    reply.value.assign(capacity, 0);
    DWORD replySize = 0;
    const ScopedEvent cancel;
    BOOL called;
    {
      const testsupport::Watchdog watchdog(cancel.Get());
      called = RyIpcCall(client, code, request.value.empty() ? nullptr : request.value.data(),
                         static_cast<DWORD>(request.value.size()),
                         capacity != 0 ? reply.value.data() : nullptr, capacity, &replySize,
                         cancel.Get());
    }
    const DWORD error = ::GetLastError();
    if (ownConnection) RyIpcCloseClient(client);
    if (!called) return ::testing::AssertionFailure() << "the call failed with " << error;
    reply.value.resize(replySize);
    return ::testing::AssertionSuccess();
  }

  // Serves shows that a correct client is served: an echo comes back whole.
  ::testing::AssertionResult Serves() {
    const Bytes request = Pattern(100, ++calls_);
    Bytes reply;
    if (auto called = Call(0x5EED0000u + calls_, request, 128, reply); !called) return called;
    if (reply != request) {
      return ::testing::AssertionFailure()
             << "the echo came back as " << ::testing::PrintToString(reply);
    }
    return ::testing::AssertionSuccess();
  }

  // Census waits until the target holds `connections` connections, its
  // census connection included, and returns its report taken then. The
  // census goes over one connection made at the start, so that no accept
  // runs for it; a report counts once two in a row agree, handles and
  // memory (the threads of closed connections have ended), and the target's
  // accept loop waited in the same call all the while.
  ::testing::AssertionResult Census(CensusReport& report, std::uint32_t connections = 1) {
    return Census(report, connections, true);
  }
  // Holds waits until the target holds `connections` connections, however
  // busy they keep it.
  ::testing::AssertionResult Holds(std::uint32_t connections) {
    CensusReport report{};
    return Census(report, connections, false);
  }

  // Stop sets the stop event and returns the target's exit code.
  int Stop() {
    ::SetEvent(stop_->Get());
    const int code = process_.WaitForExit(kActionTimeoutMs);
    CloseCensus();
    return code;
  }

 private:
  void CloseCensus() {
    if (census_ != 0) RyIpcCloseClient(census_);
    census_ = 0;
  }

  ::testing::AssertionResult Census(CensusReport& report, std::uint32_t connections, bool steady) {
    const DWORD start = ::GetTickCount();
    CensusReport last{};
    bool haveLast = false;
    for (;;) {
      Bytes reply;
      if (auto called = Call(hostile::kCensusCode, Bytes(), sizeof report, reply, census_);
          !called) {
        return called;
      }
      if (reply.value.size() != sizeof report) {
        return ::testing::AssertionFailure() << "a census of " << reply.value.size() << " bytes";
      }
      std::memcpy(&report, reply.value.data(), sizeof report);
      if (report.connections == connections && !steady) return ::testing::AssertionSuccess();
      const bool candidate = report.connections == connections && report.accepting != 0;
      if (candidate && haveLast && last.acceptCalls == report.acceptCalls &&
          last.handles == report.handles && last.privateBytes == report.privateBytes) {
        return ::testing::AssertionSuccess();
      }
      last = report;
      haveLast = candidate;
      if (::GetTickCount() - start > kActionTimeoutMs) {
        return ::testing::AssertionFailure()
               << "the target holds " << report.connections << " connections, not " << connections;
      }
      ::Sleep(10);
    }
  }

  std::wstring pipeName_;
  const BYTE* key_ = nullptr;
  ClientHandle census_ = 0;
  std::unique_ptr<ScopedEvent> stop_;
  testsupport::Peer process_;
  unsigned calls_ = 0;
};

void ExpectFlat(const CensusReport& before, const CensusReport& after) {
  EXPECT_EQ(after.handles, before.handles) << "the server's open handles";
  EXPECT_LE(after.privateBytes, before.privateBytes + kMemorySlack)
      << "the server's commit charge grew by " << (after.privateBytes - before.privateBytes);
  EXPECT_EQ(after.acceptFailures, 0u) << "accepts that failed";
  EXPECT_EQ(after.threadFailures, 0u) << "connections refused a thread";
}

// ---- mutated streams --------------------------------------------------

// Exchange writes `stream` and reads the replies `answer` predicts, each as
// soon as the frames it answers are written; then it checks how the server
// ended the stream. Returns what went wrong, or nothing.
std::string Exchange(BoundedPipe& pipe, const hostile::Stream& stream, const ServerAnswer& answer) {
  std::size_t frames = 0, replies = 0;
  for (std::size_t w = 0; w < stream.writes.size(); ++w) {
    const bool mayFail = w + 1 == stream.writes.size() && answer.end == StreamEnd::kGivesUp;
    if (!pipe.StartWrite(stream.writes[w])) {
      if (mayFail) break;
      return "write " + std::to_string(w + 1) + " failed with " + std::to_string(::GetLastError());
    }
    frames += stream.framesInWrite[w];
    for (; replies < std::min(frames, answer.replies.size()); ++replies) {
      const Bytes& expected = answer.replies[replies];
      Bytes got(std::vector<std::uint8_t>(expected.value.size()));
      if (!pipe.Read(got.value.data(), static_cast<DWORD>(got.value.size()))) {
        return "reading reply " + std::to_string(replies + 1) + " failed with " +
               std::to_string(::GetLastError()) + "; expected " +
               ::testing::PrintToString(expected);
      }
      if (got != expected) {
        return "reply " + std::to_string(replies + 1) + " is " + ::testing::PrintToString(got) +
               ", expected " + ::testing::PrintToString(expected);
      }
    }
    if (!pipe.FinishWrite() && !mayFail) {
      return "write " + std::to_string(w + 1) + " failed with " + std::to_string(::GetLastError());
    }
  }
  if (answer.end == StreamEnd::kGivesUp) {
    const BoundedPipe::Move move = pipe.Watch(kActionTimeoutMs);
    if (move != BoundedPipe::Move::kClosed) {
      return std::string("no reply was due, but the server ") + MoveName(move);
    }
  }
  return std::string();
}

struct Tally {
  std::uint64_t frames = 0, streams = 0, connections = 0, replies = 0, givenUp = 0;
  std::string failure;

  void Add(const Tally& other) {
    frames += other.frames;
    streams += other.streams;
    connections += other.connections;
    replies += other.replies;
    givenUp += other.givenUp;
    if (failure.empty()) failure = other.failure;
  }
};

// AttackWithStreams writes seeded streams to the target on connections of
// its own until `frames` frames are sent; a connection is given up when
// the server gives it up or waits for a payload, else after a drawn number
// of streams.
Tally AttackWithStreams(const Target& target, std::uint32_t seed, std::uint64_t frames) {
  Tally tally;
  hostile::StreamMaker maker(seed, target.Key() != nullptr ? target.Key() : kKey, kOtherKey,
                             target.Key() != nullptr);
  std::mt19937 rng(seed ^ 0x5A5A5A5Au);
  while (tally.frames < frames) {
    BoundedPipe pipe(target.PipeName());
    if (!pipe.IsValid()) {
      tally.failure = "cannot connect: " + std::to_string(pipe.OpenError());
      return tally;
    }
    ++tally.connections;
    const int streams = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int s = 1; s <= streams && tally.frames < frames; ++s) {
      const hostile::Stream stream = maker.Next();
      const ServerAnswer answer =
          testsupport::PredictAnswer(stream.All(), target.Key(), hostile::EchoRule);
      tally.frames += stream.frames;
      ++tally.streams;
      const std::string failure = Exchange(pipe, stream, answer);
      if (!failure.empty()) {
        tally.failure = "seed " + std::to_string(seed) + ", connection " +
                        std::to_string(tally.connections) + ", stream " + std::to_string(s) + " " +
                        stream.what + (answer.why.empty() ? "" : " (" + answer.why + ")") + ": " +
                        failure;
        return tally;
      }
      tally.replies += answer.replies.size();
      if (answer.end == StreamEnd::kGivesUp) ++tally.givenUp;
      if (answer.end != StreamEnd::kWaitsForFrame) break;
      // A connection left in step has nothing more to read.
      if ((s == streams || tally.frames >= frames) && pipe.Available() != 0) {
        tally.failure = "seed " + std::to_string(seed) + ", connection " +
                        std::to_string(tally.connections) + ": " +
                        std::to_string(pipe.Available()) + " bytes beyond the predicted replies";
        return tally;
      }
    }
  }
  return tally;
}

class HostilePeerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (target_.IsRunning()) {
      EXPECT_EQ(target_.Stop(), 0) << "the target's exit code";
    }
  }

  // StopsCleanly: the stop event ends the target with exit code 0.
  void ExpectStopsCleanly() {
    ASSERT_TRUE(target_.IsRunning()) << "the target died";
    EXPECT_EQ(target_.Stop(), 0) << "the target's exit code";
  }

  // ExpectAliveAndAsBefore checks the target after a burst.
  void ExpectAliveAndAsBefore(const CensusReport& before) {
    ASSERT_TRUE(target_.IsRunning()) << "the target died";
    EXPECT_TRUE(target_.Serves());
    CensusReport report{};
    ASSERT_TRUE(target_.Census(report));
    ExpectFlat(before, report);
    before_ = before;
    after_ = report;
  }

  // PrintFigures says what the test did, how long it took and the server's
  // census before and after, for the record of a soak.
  void PrintFigures(const std::string& what) const {
    std::printf(
        "hostile %s, in %.1f s; server handles %u -> %u, commit charge %llu -> %llu bytes\n",
        what.c_str(), (::GetTickCount() - start_) / 1000.0, before_.handles, after_.handles,
        static_cast<unsigned long long>(before_.privateBytes),
        static_cast<unsigned long long>(after_.privateBytes));
    std::fflush(stdout);
  }

  Target target_;
  DWORD start_ = ::GetTickCount();
  CensusReport before_{}, after_{};
};

class HostileStreamTest : public HostilePeerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HostileStreamTest, EveryReplyIsThePredictedOneAndTheServerStaysAsItWas) {
  ASSERT_TRUE(target_.Start(GetParam() ? kKey : nullptr));
  const std::uint64_t frames = SoakFrames(3000);
  const std::uint64_t burst = std::min<std::uint64_t>(frames, 50000);
  const unsigned threads = 2;
  const std::uint32_t seed = SoakSeed() + (GetParam() ? 1000 : 0);

  // Warm-up: the server's heap and tables reach their working size.
  Tally warm = AttackWithStreams(target_, seed - 1, 300);
  ASSERT_TRUE(warm.failure.empty()) << warm.failure;
  CensusReport before{};
  ASSERT_TRUE(target_.Census(before));

  Tally total;
  for (std::uint64_t sent = 0, round = 0; sent < frames; sent += burst, ++round) {
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> attackers;
    for (unsigned t = 0; t < threads; ++t) {
      attackers.emplace_back([&, t] {
        tallies[t] = AttackWithStreams(
            target_, seed + static_cast<std::uint32_t>(round * threads + t) * 7919,
            std::min(burst, frames - sent) / threads);
      });
    }
    for (std::thread& attacker : attackers) attacker.join();
    for (const Tally& tally : tallies) total.Add(tally);
    ASSERT_TRUE(total.failure.empty()) << total.failure;
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAsBefore(before));
  }
  PrintFigures(std::string(GetParam() ? "frames, keyed: " : "frames, in clear: ") +
               std::to_string(total.frames) + " frames in " + std::to_string(total.streams) +
               " streams on " + std::to_string(total.connections) + " connections, " +
               std::to_string(total.replies) + " replies checked, " +
               std::to_string(total.givenUp) + " streams given up by the server");
  // Each kind of ending was met: replies, refusals the server gave up on.
  EXPECT_GT(total.replies, total.frames / 2);
  EXPECT_GT(total.givenUp, 0u);
  ExpectStopsCleanly();
}

INSTANTIATE_TEST_SUITE_P(Keys, HostileStreamTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Keyed" : "InClear");
});

// ---- pipelined requests -----------------------------------------------

Bytes Request(DWORD code, const Bytes& payload, DWORD capacity, const BYTE* key = nullptr) {
  return testsupport::SealedRequest(code, payload, capacity, key);
}
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.value.insert(all.value.end(), part.value.begin(), part.value.end());
  return all;
}
Bytes Damaged(Bytes frame) {
  frame.value.back() ^= 0x40;
  return frame;
}
Bytes Cut(Bytes frame, std::size_t size) {
  frame.value.resize(size);
  return frame;
}

struct PipelineCase {
  const char* name;
  Bytes (*stream)();
  std::vector<DWORD> statuses;  // of the replies, in order
  StreamEnd end;
};

const Bytes kFirst = Pattern(40, 1), kSecond = Pattern(9, 2);

// clang-format off
const PipelineCase kPipelineCases[] = {
    {"TwoRequests",
     [] { return Concat({Request(1, kFirst, 64), Request(2, kSecond, 64)}); },
     {0, 0}, StreamEnd::kWaitsForFrame},
    {"TwoRequestsOf65536",
     [] { return Concat({Request(3, Pattern(RYIPC_MAX_PAYLOAD, 3), RYIPC_MAX_PAYLOAD),
                         Request(4, Pattern(RYIPC_MAX_PAYLOAD, 4), RYIPC_MAX_PAYLOAD)}); },
     {0, 0}, StreamEnd::kWaitsForFrame},
    {"TwentyInOneWrite",
     [] {
       Bytes all;
       for (DWORD i = 0; i < 20; ++i) all = Concat({all, Request(10 + i, Pattern(i, i), 32)});
       return all;
     },
     std::vector<DWORD>(20, 0), StreamEnd::kWaitsForFrame},
    {"DamagedBetweenGoodOnes",
     [] { return Concat({Request(5, kFirst, 64), Damaged(Request(6, kSecond, 64)),
                         Request(7, kFirst, 64)}); },
     {0, ERROR_CRC, 0}, StreamEnd::kWaitsForFrame},
    {"EncryptedWithoutKeyBetweenGoodOnes",
     [] { return Concat({Request(8, kFirst, 64), Request(9, kSecond, 64, kKey),
                         Request(10, kFirst, 64)}); },
     {0, ERROR_NO_USER_SESSION_KEY, 0}, StreamEnd::kWaitsForFrame},
    {"TooLargeForItsCapacityBetweenGoodOnes",
     [] { return Concat({Request(11, kSecond, 64), Request(12, kFirst, 39),
                         Request(13, kSecond, 64)}); },
     {0, ERROR_INSUFFICIENT_BUFFER, 0}, StreamEnd::kWaitsForFrame},
    {"GoodThenVersion2",
     [] {
       Bytes bad = Request(14, kSecond, 64);
       bad.value[0] = 2;
       return Concat({Request(15, kFirst, 64), bad});
     },
     {0}, StreamEnd::kGivesUp},
    {"GoodThenACutHeader",
     [] { return Concat({Request(16, kFirst, 64), Cut(Request(17, kSecond, 64), 7)}); },
     {0}, StreamEnd::kGivesUp},
    {"GoodThenACutPayload",
     [] { return Concat({Request(18, kFirst, 64), Cut(Request(19, kFirst, 64), 30)}); },
     {0}, StreamEnd::kGivesUp},
    {"GoodThenAHeaderAlone",
     [] { return Concat({Request(20, kFirst, 64), Cut(Request(21, kFirst, 64), 20)}); },
     {0}, StreamEnd::kWaitsForPayload},
};
// clang-format on

// Requests written back to back in one write are answered one by one, in
// order, each as its own frame; a bad one among them is refused alone.
TEST_F(HostilePeerTest, PipelinedRequestsAreAnsweredInOrder) {
  ASSERT_TRUE(target_.Start(nullptr));
  CensusReport before{};
  for (std::uint64_t round = 0; round <= SoakRounds(); ++round) {  // round 0 warms up
    for (const PipelineCase& c : kPipelineCases) {
      SCOPED_TRACE(c.name);
      hostile::Stream stream;
      stream.writes = {c.stream()};
      stream.framesInWrite = {c.statuses.size() + 1};
      const ServerAnswer answer =
          testsupport::PredictAnswer(stream.writes[0], nullptr, hostile::EchoRule);
      // The model agrees with what the case says, before it judges the server.
      ASSERT_EQ(answer.replies.size(), c.statuses.size());
      for (std::size_t i = 0; i < c.statuses.size(); ++i) {
        testsupport::RawHeader header;
        std::memcpy(&header, answer.replies[i].value.data(), sizeof header);
        EXPECT_EQ(header.sizeOrStatus, c.statuses[i]) << "reply " << i;
      }
      ASSERT_EQ(answer.end, c.end);

      BoundedPipe pipe(target_.PipeName());
      ASSERT_TRUE(pipe.IsValid()) << pipe.OpenError();
      EXPECT_EQ(Exchange(pipe, stream, answer), "");
      if (c.end == StreamEnd::kWaitsForPayload) {
        EXPECT_EQ(pipe.Watch(100), BoundedPipe::Move::kNothing)
            << "the server waits for the payload";
      }
    }
    CensusReport report{};
    ASSERT_TRUE(target_.Census(report));
    if (round == 0) {
      before = report;
    } else {
      ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAsBefore(before));
    }
  }
  PrintFigures("pipelines: " + std::to_string(SoakRounds() * std::size(kPipelineCases)) +
               " pipelined streams after a round to warm up");
  ExpectStopsCleanly();
}

// ---- stalls -----------------------------------------------------------

// A Stall is a client that stops half-way; Resume finishes its exchange.
class Stall {
 public:
  enum Kind { kSilent, kHeaderWithoutPayload, kReplyUnread, kKinds };
  static const char* Name(int kind) {
    static const char* const kNames[] = {"silent", "a header without its payload",
                                         "its reply unread"};
    return kNames[kind];
  }

  Stall(const std::wstring& pipeName, int kind, unsigned seed)
      : kind_(kind),
        pipe_(pipeName),
        request_(Request(0x57A11u + seed,
                         Pattern(kind == kReplyUnread ? RYIPC_MAX_PAYLOAD : 300, seed),
                         RYIPC_MAX_PAYLOAD)) {}

  ::testing::AssertionResult Begin() {
    if (!pipe_.IsValid())
      return ::testing::AssertionFailure() << "cannot connect: " << pipe_.OpenError();
    if (kind_ == kSilent) return ::testing::AssertionSuccess();
    const Bytes sent =
        kind_ == kHeaderWithoutPayload ? Cut(request_, sizeof(testsupport::RawHeader)) : request_;
    if (!pipe_.StartWrite(sent) || !pipe_.FinishWrite()) {
      return ::testing::AssertionFailure() << "the write failed with " << ::GetLastError();
    }
    return ::testing::AssertionSuccess();
  }

  // StillWaits: the server neither ended the connection nor answered what
  // is not whole; the unread reply waits in the pipe.
  ::testing::AssertionResult StillWaits() {
    if (kind_ == kReplyUnread) {
      // The server may still be reading the end of the request.
      const DWORD start = ::GetTickCount();
      while (pipe_.Available() == 0 && ::GetTickCount() - start < kActionTimeoutMs) ::Sleep(1);
      if (pipe_.Available() > 0) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "no reply waits: " << pipe_.Available();
    }
    const BoundedPipe::Move move = pipe_.Watch(50);
    if (move == BoundedPipe::Move::kNothing) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the server " << MoveName(move);
  }

  // Resume finishes the exchange; the reply is the predicted one.
  ::testing::AssertionResult Resume() {
    hostile::Stream stream;
    if (kind_ == kSilent) {
      stream.writes = {request_};
    } else if (kind_ == kHeaderWithoutPayload) {
      stream.writes = {Bytes(request_.value.data() + sizeof(testsupport::RawHeader),
                             request_.value.size() - sizeof(testsupport::RawHeader))};
    }
    if (!stream.writes.empty()) stream.framesInWrite = {1};
    const ServerAnswer answer = testsupport::PredictAnswer(request_, nullptr, hostile::EchoRule);
    if (kind_ == kReplyUnread) {
      Bytes got(std::vector<std::uint8_t>(answer.replies.at(0).value.size()));
      if (!pipe_.Read(got.value.data(), static_cast<DWORD>(got.value.size()))) {
        return ::testing::AssertionFailure()
               << "reading the reply failed with " << ::GetLastError();
      }
      if (got != answer.replies[0]) return ::testing::AssertionFailure() << "the reply differs";
      return ::testing::AssertionSuccess();
    }
    const std::string failure = Exchange(pipe_, stream, answer);
    if (!failure.empty()) return ::testing::AssertionFailure() << failure;
    return ::testing::AssertionSuccess();
  }

  BoundedPipe& Pipe() { return pipe_; }

 private:
  int kind_;
  BoundedPipe pipe_;
  Bytes request_;
};

// Flood keeps one connection's pipe full: requests written back to back
// on one thread, the replies drained on another, until the server ends the
// connection.
class Flood {
 public:
  explicit Flood(const std::wstring& pipeName) : pipe_(pipeName) {
    Bytes burst;
    for (DWORD i = 0; i < 200; ++i) burst = Concat({burst, Request(0xF100D, Pattern(16, i), 16)});
    writer_ = std::thread([this, burst] {
      while (pipe_.StartWrite(burst) && pipe_.FinishWrite()) ++writes_;
    });
    reader_ = std::thread([this] {
      std::vector<std::uint8_t> sink(4096);
      // Reads of whatever is there; ends when the server has closed.
      while (pipe_.Read(sink.data(), 36, kActionTimeoutMs)) {
      }
    });
  }
  ~Flood() {
    writer_.join();
    reader_.join();
  }
  bool IsValid() const { return pipe_.IsValid(); }
  long Writes() const { return writes_.load(); }

 private:
  BoundedPipe pipe_;
  std::atomic<long> writes_{0};
  std::thread writer_, reader_;
};

// A client that stops half-way holds its connection, and the server waits
// for it without keeping others waiting; a stalled client that resumes is
// served as if it never stopped. A stop ends every stalled connection, and
// one whose pipe a client keeps full.
TEST_F(HostilePeerTest, StalledPeersAreWaitedForWhileOthersAreServed) {
  ASSERT_TRUE(target_.Start(nullptr));
  constexpr int kEach = 3;
  CensusReport before{};
  for (std::uint64_t round = 0; round <= SoakRounds(); ++round) {  // round 0 warms up
    std::vector<std::unique_ptr<Stall>> stalls;
    for (int kind = 0; kind < Stall::kKinds; ++kind) {
      for (int i = 0; i < kEach; ++i) {
        stalls.push_back(std::make_unique<Stall>(target_.PipeName(), kind, kind * kEach + i));
        ASSERT_TRUE(stalls.back()->Begin()) << Stall::Name(kind);
      }
    }
    CensusReport held{};
    ASSERT_TRUE(target_.Census(held, 1 + Stall::kKinds * kEach)) << "the server holds every stall";
    for (std::size_t i = 0; i < stalls.size(); ++i) {
      EXPECT_TRUE(stalls[i]->StillWaits()) << Stall::Name(static_cast<int>(i / kEach));
    }
    EXPECT_TRUE(target_.Serves()) << "a correct client beside the stalls";
    for (std::size_t i = 0; i < stalls.size(); ++i) {
      // One of each kind resumes; the others go away.
      if (i % kEach == 0) {
        EXPECT_TRUE(stalls[i]->Resume()) << Stall::Name(static_cast<int>(i / kEach));
      }
      stalls[i].reset();
    }
    CensusReport report{};
    ASSERT_TRUE(target_.Census(report));
    if (round == 0) {
      before = report;
    } else {
      ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAsBefore(before));
    }
  }

  std::vector<std::unique_ptr<Stall>> stalls;
  for (int kind = 0; kind < Stall::kKinds; ++kind) {
    stalls.push_back(std::make_unique<Stall>(target_.PipeName(), kind, 100 + kind));
    ASSERT_TRUE(stalls.back()->Begin()) << Stall::Name(kind);
  }
  Flood flood(target_.PipeName());
  ASSERT_TRUE(flood.IsValid());
  ASSERT_TRUE(target_.Holds(2 + Stall::kKinds));
  const DWORD start = ::GetTickCount();
  while (flood.Writes() < 2 && ::GetTickCount() - start < kActionTimeoutMs) ::Sleep(1);
  ASSERT_GE(flood.Writes(), 2) << "the flood did not get under way";
  PrintFigures("stalls: " + std::to_string(SoakRounds() * Stall::kKinds * kEach) +
               " stalled clients, a third of them resumed, then a stop beside " +
               std::to_string(Stall::kKinds) + " stalls and a flood of " +
               std::to_string(flood.Writes()) + " writes of 200 requests");
  ExpectStopsCleanly();
  for (int kind = 0; kind < Stall::kKinds; ++kind) {
    if (kind == Stall::kReplyUnread) continue;  // its reply is still there to read
    EXPECT_EQ(stalls[kind]->Pipe().Watch(kActionTimeoutMs), BoundedPipe::Move::kClosed)
        << Stall::Name(kind);
  }
}

// ---- storms -----------------------------------------------------------

// StormClient is one client of a storm: it connects, does what `kind`
// says, and closes. Returns what went wrong, or nothing.
std::string StormClient(const std::wstring& pipeName, unsigned kind, unsigned seed) {
  BoundedPipe pipe(pipeName);
  if (!pipe.IsValid()) return "cannot connect: " + std::to_string(pipe.OpenError());
  const Bytes request = Request(0x5702u + seed, Pattern(seed % 200, seed), 256);
  switch (kind % 5) {
    case 0:  // closes at once
      return "";
    case 1:  // part of a header
      pipe.StartWrite(Cut(request, 1 + seed % 19));
      return "";
    case 2:  // a header whose payload never comes
      pipe.StartWrite(Cut(request, sizeof(testsupport::RawHeader)));
      return "";
    case 3:  // a whole request, its reply never read
      pipe.StartWrite(request);
      return "";
    default: {  // a whole call
      hostile::Stream stream;
      stream.writes = {request};
      stream.framesInWrite = {1};
      return Exchange(pipe, stream,
                      testsupport::PredictAnswer(request, nullptr, hostile::EchoRule));
    }
  }
}

// Storm runs `clients` storm clients on two threads.
std::string Storm(const std::wstring& pipeName, unsigned clients) {
  std::string failures[2];
  std::thread threads[2];
  for (unsigned t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      for (unsigned i = t; i < clients && failures[t].empty(); i += 2) {
        const std::string failure = StormClient(pipeName, i, i * 2654435761u >> 8);
        if (!failure.empty()) failures[t] = "client " + std::to_string(i) + ": " + failure;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failures[0] + failures[1];
}

// Clients that connect and go at once, mid-header, before the payload,
// before the reply or after it leave nothing behind in the server.
TEST_F(HostilePeerTest, ConnectAndCloseStormsLeaveTheServerAsItWas) {
  ASSERT_TRUE(target_.Start(nullptr));
  ASSERT_EQ(Storm(target_.PipeName(), 100), "");  // warm-up
  CensusReport before{};
  ASSERT_TRUE(target_.Census(before));
  const unsigned clients = 400;
  for (std::uint64_t round = 0; round < SoakRounds(); ++round) {
    ASSERT_EQ(Storm(target_.PipeName(), clients), "");
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAsBefore(before));
  }
  PrintFigures("storms: " + std::to_string(SoakRounds() * clients) + " clients in " +
               std::to_string(SoakRounds()) + " storms");
  ExpectStopsCleanly();
}

// ---- idle connections -------------------------------------------------

// Hundreds of connections that never send a byte are all held, cost the
// server their handles only while they are open, and do not keep it from
// serving or from stopping.
TEST_F(HostilePeerTest, TwoHundredIdleConnectionsAreHeldAndLetGo) {
  constexpr std::uint32_t kIdle = 200;
  ASSERT_TRUE(target_.Start(nullptr));
  CensusReport before{};
  // Two rounds warm up: the second still grows the heap once, by less than
  // a megabyte, for the threads of 200 connections.
  constexpr std::uint64_t kWarmUp = 2;
  for (std::uint64_t round = 0; round < kWarmUp + SoakRounds(); ++round) {
    CensusReport empty{};
    ASSERT_TRUE(target_.Census(empty));
    std::vector<std::unique_ptr<BoundedPipe>> idle;
    for (std::uint32_t i = 0; i < kIdle; ++i) {
      idle.push_back(std::make_unique<BoundedPipe>(target_.PipeName()));
      ASSERT_TRUE(idle.back()->IsValid()) << "connection " << i << ": " << idle.back()->OpenError();
    }
    CensusReport held{};
    ASSERT_TRUE(target_.Census(held, kIdle + 1));
    // At least its pipe for each, so the census does see them.
    EXPECT_GE(held.handles, empty.handles + kIdle);
    EXPECT_TRUE(target_.Serves()) << "a correct client beside the idle ones";
    idle.clear();
    CensusReport report{};
    ASSERT_TRUE(target_.Census(report));
    if (round < kWarmUp) {
      before = report;
    } else {
      ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAsBefore(before));
    }
  }

  std::vector<std::unique_ptr<BoundedPipe>> idle;
  for (int i = 0; i < 50; ++i) {
    idle.push_back(std::make_unique<BoundedPipe>(target_.PipeName()));
    ASSERT_TRUE(idle.back()->IsValid()) << idle.back()->OpenError();
  }
  CensusReport held{};
  ASSERT_TRUE(target_.Census(held, 51));
  PrintFigures("idle connections: " + std::to_string(SoakRounds()) + " rounds of " +
               std::to_string(kIdle) + " held at once, then a stop beside 50");
  ExpectStopsCleanly();
  for (const auto& pipe : idle) {
    EXPECT_EQ(pipe->Watch(kActionTimeoutMs), BoundedPipe::Move::kClosed);
  }
}

// ---- killed peers -----------------------------------------------------

// HalfFrameWriter PIPE HOW: a client that writes part of an exchange, says
// so through the "wrote" event and waits to be killed. HOW is 0: half a
// header; 1: a header without its payload; 2: a whole request of 65536
// bytes, then only the start of its 65536-byte reply is read.
RYIPC_PEER_MAIN(HalfFrameWriter) {
  if (args.size() != 2) return 90;
  BoundedPipe pipe(args[0]);
  if (!pipe.IsValid()) return 91;
  const int how = std::stoi(args[1]);
  const Bytes request = Request(0x4B111u, Pattern(RYIPC_MAX_PAYLOAD, 5), RYIPC_MAX_PAYLOAD);
  const Bytes sent = how == 0 ? Cut(request, 10) : how == 1 ? Cut(request, 20) : request;
  if (!pipe.StartWrite(sent) || !pipe.FinishWrite()) return 92;
  std::vector<std::uint8_t> start(1020);
  if (how == 2 && !pipe.Read(start.data(), static_cast<DWORD>(start.size()))) return 93;
  const ScopedEvent wrote(testsupport::EventName(args[0], L"wrote"));
  ::SetEvent(wrote.Get());
  ::Sleep(kActionTimeoutMs);  // the test kills it long before
  return 94;
}

struct KillCase {
  const char* name;
  int how;
  bool serverHolds;  // the server still waits on the connection when the kill comes
};

const KillCase kKillCases[] = {
    {"InTheHeader", 0, false},  // the server refuses a cut header at once
    {"BeforeThePayload", 1, true},
    {"InTheReply", 2, true},
};

// A client process killed half-way through a request or a reply costs the
// server that connection and nothing else.
TEST_F(HostilePeerTest, PeersKilledMidRequestOrMidReplyAreDropped) {
  ASSERT_TRUE(target_.Start(nullptr));
  const ScopedEvent wrote(testsupport::EventName(target_.PipeName(), L"wrote"));
  CensusReport before{};
  for (std::uint64_t round = 0; round <= SoakRounds(); ++round) {  // round 0 warms up
    for (const KillCase& c : kKillCases) {
      SCOPED_TRACE(c.name);
      ::ResetEvent(wrote.Get());
      testsupport::Peer child =
          testsupport::SpawnPeer("HalfFrameWriter", {target_.PipeName(), std::to_wstring(c.how)});
      const HANDLE waits[2] = {wrote.Get(), child.Process()};
      ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, kActionTimeoutMs), WAIT_OBJECT_0)
          << "the child did not write; its exit code " << child.WaitForExit(0);
      CensusReport report{};
      if (c.serverHolds) {
        ASSERT_TRUE(target_.Census(report, 2)) << "the server waits on the child's connection";
      }
      ASSERT_TRUE(::TerminateProcess(child.Process(), 99));
      EXPECT_EQ(child.WaitForExit(), 99);
      ASSERT_TRUE(target_.Census(report)) << "the server lets the connection go";
      if (round == 0) before = report;
    }
    if (round != 0) {
      ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAsBefore(before));
    }
  }
  PrintFigures("killed peers: " + std::to_string(SoakRounds() * std::size(kKillCases)) +
               " clients killed mid-exchange after a round to warm up");
  ExpectStopsCleanly();
}

}  // namespace
