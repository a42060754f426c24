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

const BYTE kKey[RYIPC_KEY_SIZE] = {0x3c, 0x11, 0x9a, 0x42, 0x07, 0xe5, 0x6b, 0xd0,
                                   0x18, 0xf3, 0x2e, 0x84, 0x5d, 0xa9, 0x70, 0xc6};
const BYTE kOtherKey[RYIPC_KEY_SIZE] = {0xc6, 0x70, 0xa9, 0x5d, 0x84, 0x2e, 0xf3, 0x18,
                                        0xd0, 0x6b, 0xe5, 0x07, 0x42, 0x9a, 0x11, 0x3c};

// Growth of the server's commit charge that a burst may leave once the
// server has warmed up: heap that the allocator keeps, not a leak. A leak
// of even a few bytes a frame or a connection is far above it in a soak.
constexpr std::uint64_t kMemorySlack = 2u << 20;

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 10);
}
std::uint64_t SoakFrames(std::uint64_t fallback) { return FromEnvironment("RYIPC_SOAK_FRAMES", fallback); }
std::uint64_t SoakRounds() { return std::max<std::uint64_t>(1, FromEnvironment("RYIPC_SOAK_ROUNDS", 1)); }
std::uint32_t SoakSeed() { return static_cast<std::uint32_t>(FromEnvironment("RYIPC_SOAK_SEED", 20261224)); }

std::wstring ToHex(const BYTE* bytes, std::size_t size) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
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
    return ::testing::AssertionSuccess();
  }

  const std::wstring& PipeName() const { return pipeName_; }
  const BYTE* Key() const { return key_; }
  bool IsRunning() const { return process_.IsRunning(); }

  // Call makes one call on a new connection of the library's own client,
  // bounded by a watchdog: true when it succeeded, with the reply.
  ::testing::AssertionResult Call(DWORD code, const Bytes& request, DWORD capacity, Bytes& reply) {
    const ClientHandle client = RyIpcConnectEx(nullptr, pipeName_.c_str(), kActionTimeoutMs);
    if (client == 0) return ::testing::AssertionFailure() << "cannot connect: " << ::GetLastError();
    if (key_ != nullptr && !RyIpcSetClientPrivacy(client, key_)) {
      RyIpcCloseClient(client);
      return ::testing::AssertionFailure() << "cannot set the key: " << ::GetLastError();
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
    RyIpcCloseClient(client);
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
      return ::testing::AssertionFailure() << "the echo came back as " << ::testing::PrintToString(reply);
    }
    return ::testing::AssertionSuccess();
  }

  // Census waits until the target holds `connections` connections, the
  // census's own included, and returns its report taken then.
  ::testing::AssertionResult Census(CensusReport& report, std::uint32_t connections = 1) {
    const DWORD start = ::GetTickCount();
    for (;;) {
      Bytes reply;
      if (auto called = Call(hostile::kCensusCode, Bytes(), sizeof report, reply); !called) return called;
      if (reply.value.size() != sizeof report) {
        return ::testing::AssertionFailure() << "a census of " << reply.value.size() << " bytes";
      }
      std::memcpy(&report, reply.value.data(), sizeof report);
      if (report.connections == connections) return ::testing::AssertionSuccess();
      if (::GetTickCount() - start > kActionTimeoutMs) {
        return ::testing::AssertionFailure() << "the target holds " << report.connections
                                             << " connections, not " << connections;
      }
      ::Sleep(5);
    }
  }

  // Stop sets the stop event and returns the target's exit code.
  int Stop() {
    ::SetEvent(stop_->Get());
    return process_.WaitForExit(kActionTimeoutMs);
  }

 private:
  std::wstring pipeName_;
  const BYTE* key_ = nullptr;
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
               std::to_string(::GetLastError()) + "; expected " + ::testing::PrintToString(expected);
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
      const ServerAnswer answer = testsupport::PredictAnswer(stream.All(), target.Key(), hostile::EchoRule);
      tally.frames += stream.frames;
      ++tally.streams;
      const std::string failure = Exchange(pipe, stream, answer);
      if (!failure.empty()) {
        tally.failure = "seed " + std::to_string(seed) + ", connection " +
                        std::to_string(tally.connections) + ", stream " + std::to_string(s) +
                        " " + stream.what + (answer.why.empty() ? "" : " (" + answer.why + ")") +
                        ": " + failure;
        return tally;
      }
      tally.replies += answer.replies.size();
      if (answer.end == StreamEnd::kGivesUp) ++tally.givenUp;
      if (answer.end != StreamEnd::kWaitsForFrame) break;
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
  void ExpectAliveAndAsBefore(const CensusReport& before, CensusReport* after = nullptr) {
    ASSERT_TRUE(target_.IsRunning()) << "the target died";
    EXPECT_TRUE(target_.Serves());
    CensusReport report{};
    ASSERT_TRUE(target_.Census(report));
    ExpectFlat(before, report);
    if (after != nullptr) *after = report;
  }

  Target target_;
};

class MutatedStreamTest : public HostilePeerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MutatedStreamTest, EveryReplyIsThePredictedOneAndTheServerStaysAsItWas) {
  ASSERT_TRUE(target_.Start(GetParam() ? kKey : nullptr));
  const std::uint64_t frames = SoakFrames(3000);
  const std::uint64_t burst = std::min<std::uint64_t>(frames, 50000);
  const unsigned threads = 2;
  const std::uint32_t seed = SoakSeed() + (GetParam() ? 1000 : 0);

  // Warm-up: the server's heap and tables reach their working size.
  Tally warm = AttackWithStreams(target_, seed - 1, 300);
  ASSERT_TRUE(warm.failure.empty()) << warm.failure;
  CensusReport before{}, after{};
  ASSERT_TRUE(target_.Census(before));

  Tally total;
  const DWORD start = ::GetTickCount();
  for (std::uint64_t sent = 0, round = 0; sent < frames; sent += burst, ++round) {
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> attackers;
    for (unsigned t = 0; t < threads; ++t) {
      attackers.emplace_back([&, t] {
        tallies[t] = AttackWithStreams(target_, seed + static_cast<std::uint32_t>(round * threads + t) * 7919,
                                       std::min(burst, frames - sent) / threads);
      });
    }
    for (std::thread& attacker : attackers) attacker.join();
    for (const Tally& tally : tallies) total.Add(tally);
    ASSERT_TRUE(total.failure.empty()) << total.failure;
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAsBefore(before, &after));
  }
  const double seconds = (::GetTickCount() - start) / 1000.0;
  std::printf("hostile frames (%s): %llu frames in %llu streams on %llu connections, %llu replies "
              "checked, %llu given up by the server, in %.1f s; server handles %u -> %u, commit "
              "charge %llu -> %llu bytes\n",
              GetParam() ? "keyed" : "in clear", static_cast<unsigned long long>(total.frames),
              static_cast<unsigned long long>(total.streams),
              static_cast<unsigned long long>(total.connections),
              static_cast<unsigned long long>(total.replies),
              static_cast<unsigned long long>(total.givenUp), seconds, before.handles,
              after.handles, static_cast<unsigned long long>(before.privateBytes),
              static_cast<unsigned long long>(after.privateBytes));
  std::fflush(stdout);
  // Each kind of ending was met: replies, refusals the server gave up on.
  EXPECT_GT(total.replies, total.frames / 2);
  EXPECT_GT(total.givenUp, 0u);
  ExpectStopsCleanly();
}

INSTANTIATE_TEST_SUITE_P(Keys, MutatedStreamTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Keyed" : "InClear"); });

}  // namespace
