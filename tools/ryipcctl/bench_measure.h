// bench_measure.h — round trips against one implementation at one size,
// timed one by one.
#ifndef RYIPC_TOOLS_RYIPCCTL_BENCH_MEASURE_H_
#define RYIPC_TOOLS_RYIPCCTL_BENCH_MEASURE_H_

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench_servers.h"
#include "text.h"

namespace ryipcctl {

// Figures of one implementation at one size.
struct Figures {
  double callsPerSecond = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;  // microseconds
  std::uint64_t repliesChecked = 0;           // replies found equal to their request
};

// How a batch of round trips ended.
enum class BatchOutcome { kDone, kFailed, kWrongReply };

// Subject is one implementation under measurement at one size: its echo
// servers and one client end per connection.
class Subject {
 public:
  virtual ~Subject() = default;
  // Open connects every client; false when the servers did not come up or
  // a client cannot connect.
  virtual bool Open() = 0;
  // ServerWidth is the pointer width of the servers' process, in bits; 0
  // when unknown.
  virtual int ServerWidth() const = 0;
  // RunBatch makes `calls` round trips, shared by one thread per
  // connection, and keeps their latencies and wall time. Every reply is
  // compared with its request, which carries the call's number so that a
  // stale reply differs too; the comparison is left out of the figures.
  BatchOutcome RunBatch(DWORD calls);
  // Summary of every batch so far.
  Figures Summary() const;

 protected:
  explicit Subject(DWORD connections, DWORD size)
      : connections_(connections), size_(size), sequence_(connections, 0) {}
  // RoundTrip sends `payload` (size_ bytes, at least 1 allocated) on client
  // `index` and receives the answer into `reply`; false when the exchange
  // fails or the reply has another size.
  virtual bool RoundTrip(DWORD index, std::vector<std::uint8_t>& payload,
                         std::vector<std::uint8_t>& reply) = 0;
  // EchoedBytes is how many bytes of `payload` come back in `reply`.
  virtual DWORD EchoedBytes() const { return size_; }

  const DWORD connections_;
  const DWORD size_;

 private:
  std::vector<double> latencies_;        // microseconds
  double seconds_ = 0;                   // wall time of all batches
  std::uint64_t checked_ = 0;            // replies equal to their request
  std::vector<std::uint32_t> sequence_;  // the next call's number, per connection
};

// MakeSubject starts the servers of `kind` where `host` says and makes its
// clients; `key` encrypts ryipc's payloads.
std::unique_ptr<Subject> MakeSubject(ServerKind kind, const Bytes& key, DWORD size,
                                     DWORD connections, const ServerHost& host);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_BENCH_MEASURE_H_
