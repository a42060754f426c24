// bench_measure.cpp — see bench_measure.h.
#include "bench_measure.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "bench_pipes.h"
#include "ryipc.h"
#include "unique_handle.h"

namespace ryipcctl {
namespace {

using Clock = std::chrono::steady_clock;

// Runs timed echo round trips against one server kind and sums them up. MakeSubject builds a plan
// with a fresh pipe name and hands it to a subject, which starts its servers on construction; Open
// must then succeed before RunBatch, which calls the subject's RoundTrip from one thread per
// connection. Latencies, timed seconds and checked replies pile up over the batches until Summary
// reads them. The process id and a running counter keep names apart between processes and between
// subjects of the same kind and size.
std::wstring BenchPipeName(ServerKind kind, DWORD size) {
  static unsigned counter = 0;
  return L"ryipcctl-bench." + std::to_wstring(::GetCurrentProcessId()) + L"." +
         Widen(KindName(kind)) + L"." + std::to_wstring(size) + L"." + std::to_wstring(counter++);
}

EchoServerPlan PlanOf(ServerKind kind, const Bytes& key, DWORD size, DWORD connections) {
  EchoServerPlan plan;
  plan.kind = kind;
  plan.pipe = BenchPipeName(kind, size);
  plan.key = key;
  plan.size = size;
  plan.connections = connections;
  return plan;
}

class RyipcSubject : public Subject {
 public:
  RyipcSubject(const EchoServerPlan& plan, const ServerHost& host)
      : Subject(plan.connections, plan.size),
        plan_(plan),
        servers_(plan, host),
        clients_(plan.connections, 0) {}
  // The destructor's body runs before the members are destroyed, so the clients are closed while
  // servers_ still exists. Zero marks a connection that was never made.
  ~RyipcSubject() override {
    for (const ClientHandle client : clients_) {
      if (client != 0) RyIpcCloseClient(client);
    }
  }
  bool Open() override {
    if (!servers_.Listening()) return false;
    for (ClientHandle& client : clients_) {
      // The handle is stored before privacy is set, so that a client whose key is refused is still
      // closed by the destructor.
      client = RyIpcConnectEx(nullptr, plan_.pipe.c_str(), 10000);
      if (client == 0 || (!plan_.key.empty() && !RyIpcSetClientPrivacy(client, plan_.key.data()))) {
        return false;
      }
    }
    return true;
  }
  int ServerWidth() const override { return servers_.Width(); }

 protected:
  bool RoundTrip(DWORD index, std::vector<std::uint8_t>& payload,
                 std::vector<std::uint8_t>& reply) override {
    DWORD replySize = 0;
    // A reply of another length counts as a failed round trip, not as a wrong reply.
    return RyIpcCall(clients_[index], 1, payload.data(), size_, reply.data(), size_, &replySize,
                     nullptr) &&
           replySize == size_;
  }

 private:
  EchoServerPlan plan_;
  EchoServers servers_;
  std::vector<ClientHandle> clients_;
};

// BarePipeSubject is a client of the plain, the same-calls or the minimal
// framed pipe.
class BarePipeSubject : public Subject {
 public:
  BarePipeSubject(const EchoServerPlan& plan, const ServerHost& host)
      : Subject(plan.connections, plan.size),
        plan_(plan),
        servers_(plan, host),
        clients_(plan.connections) {}
  bool Open() override {
    if (!servers_.Listening()) return false;
    for (Client& client : clients_) {
      client.pipe = OpenBarePipe(plan_.pipe);
      // A manual-reset event, initially unsignalled; each connection has its own, so threads never
      // share one.
      client.event.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!client.pipe.IsValid() || !client.event.IsValid()) return false;
    }
    return true;
  }
  int ServerWidth() const override { return servers_.Width(); }

 protected:
  // The plain pipe moves one byte for an empty payload.
  DWORD EchoedBytes() const override {
    return plan_.kind == ServerKind::kPlain ? std::max<DWORD>(size_, 1) : size_;
  }
  bool RoundTrip(DWORD index, std::vector<std::uint8_t>& payload,
                 std::vector<std::uint8_t>& reply) override {
    const Client& client = clients_[index];
    std::uint8_t header[RYIPC_HEADER_SIZE] = {};
    switch (plan_.kind) {
      case ServerKind::kSameCalls:
        return SameCallsExchange(client.pipe.Get(), header, payload.data(), reply.data(), size_,
                                 Side::kClient);
      case ServerKind::kMinimalFramed:
        return MinimalFramedExchange(client.pipe.Get(), client.event.Get(), header, payload.data(),
                                     reply.data(), size_, Side::kClient);
      default: {
        // An empty payload is sent as one byte, in step with EchoedBytes; the buffers from
        // RunBatch hold at least one byte for this.
        const DWORD bytes = std::max<DWORD>(size_, 1);
        return PlainTransfer(client.pipe.Get(), payload.data(), bytes, true, client.event.Get()) &&
               PlainTransfer(client.pipe.Get(), reply.data(), bytes, false, client.event.Get());
      }
    }
  }

 private:
  struct Client {
    ryipc::UniqueHandle pipe{INVALID_HANDLE_VALUE};
    ryipc::UniqueHandle event;
  };
  EchoServerPlan plan_;
  EchoServers servers_;
  // Declared after servers_ and so destroyed first: the client ends close before the servers go.
  std::vector<Client> clients_;
};

}  // namespace

// Splits the calls over one thread per connection. Each thread writes only to its own index of the
// vectors, which are sized beforehand, so no lock is needed; the totals are merged after the join.
BatchOutcome Subject::RunBatch(DWORD calls) {
  using Micro = std::chrono::duration<double, std::micro>;
  std::vector<std::vector<double>> perThread(connections_);
  std::vector<double> checking(connections_, 0);  // microseconds spent comparing, per thread
  std::vector<std::uint64_t> checked(connections_, 0);
  std::vector<BatchOutcome> outcomes(connections_, BatchOutcome::kDone);
  std::vector<std::thread> threads;
  const DWORD echoed = EchoedBytes();
  const auto start = Clock::now();
  for (DWORD c = 0; c < connections_; ++c) {
    threads.emplace_back([&, c] {
      std::vector<std::uint8_t> payload(std::max<DWORD>(size_, 1)), reply(payload.size());
      // Seeding with the connection's index gives each thread its own bytes, the same ones in
      // every batch.
      std::mt19937 random(c);
      for (auto& b : payload) b = static_cast<std::uint8_t>(random());
      // 100 calls over 8 connections give the first four 13 each and the others 12.
      const DWORD mine = calls / connections_ + (c < calls % connections_ ? 1 : 0);
      for (DWORD i = 0; i < mine; ++i) {
        const std::uint32_t number = sequence_[c]++;
        // The number changes from call to call, so a reply left over in the reused buffer does not
        // pass for the new one. It is cut to the echoed size: a payload of 2 bytes carries only
        // its first two bytes, an empty one none.
        std::memcpy(payload.data(), &number, std::min<std::size_t>(sizeof number, echoed));
        const auto t0 = Clock::now();
        if (!RoundTrip(c, payload, reply)) {
          outcomes[c] = BatchOutcome::kFailed;
          return;
        }
        const auto t1 = Clock::now();
        // Taken before the comparison, so checking the reply does not lengthen the latency.
        perThread[c].push_back(Micro(t1 - t0).count());
        if (std::memcmp(reply.data(), payload.data(), echoed) != 0) {
          outcomes[c] = BatchOutcome::kWrongReply;
          return;
        }
        ++checked[c];
        checking[c] += Micro(Clock::now() - t1).count();
      }
    });
  }
  for (auto& t : threads) t.join();
  // The threads compare side by side: the wall time loses the longest
  // comparing of one of them.
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // A wall time of 2.0 s with a longest comparing time of 300000 microseconds adds 1.7 s. There
  // must be at least one connection, since the maximum of an empty vector cannot be read.
  seconds_ += std::max(0.0, wall - *std::max_element(checking.begin(), checking.end()) / 1e6);
  for (auto& v : perThread) latencies_.insert(latencies_.end(), v.begin(), v.end());
  for (const std::uint64_t n : checked) checked_ += n;
  // When several connections went wrong, the one with the lowest index decides the outcome.
  for (const BatchOutcome outcome : outcomes) {
    if (outcome != BatchOutcome::kDone) return outcome;
  }
  return BatchOutcome::kDone;
}

Figures Subject::Summary() const {
  Figures f;
  if (latencies_.empty()) return f;
  std::vector<double> sorted = latencies_;
  std::sort(sorted.begin(), sorted.end());
  auto at = [&](double q) {
    // Rounds to the nearest rank: with 100 samples, q = 0.90 gives 89.1 + 0.5, hence index 89.
    const std::size_t i = static_cast<std::size_t>(q * (sorted.size() - 1) + 0.5);
    return sorted[i];
  };
  f.callsPerSecond = sorted.size() / seconds_;
  f.p50 = at(0.50);
  f.p90 = at(0.90);
  f.p99 = at(0.99);
  f.max = sorted.back();
  f.repliesChecked = checked_;
  return f;
}

std::unique_ptr<Subject> MakeSubject(ServerKind kind, const Bytes& key, DWORD size,
                                     DWORD connections, const ServerHost& host) {
  const EchoServerPlan plan = PlanOf(kind, key, size, connections);
  if (kind == ServerKind::kRyipc) return std::make_unique<RyipcSubject>(plan, host);
  return std::make_unique<BarePipeSubject>(plan, host);
}

}  // namespace ryipcctl
