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
};

// Subject is one implementation under measurement at one size: its echo
// servers and one client end per connection.
class Subject {
 public:
  virtual ~Subject() = default;
  // Open connects every client; false when one cannot.
  virtual bool Open() = 0;
  // RunBatch makes `calls` round trips, shared by one thread per
  // connection, and keeps their latencies and wall time; false when one
  // fails or its reply has another size.
  bool RunBatch(DWORD calls);
  // Summary of every batch so far.
  Figures Summary() const;

 protected:
  explicit Subject(DWORD connections, DWORD size) : connections_(connections), size_(size) {}
  // RoundTrip sends `payload` (size_ bytes, at least 1 allocated) on client
  // `index` and receives the answer into `reply`.
  virtual bool RoundTrip(DWORD index, std::vector<std::uint8_t>& payload,
                         std::vector<std::uint8_t>& reply) = 0;

  const DWORD connections_;
  const DWORD size_;

 private:
  std::vector<double> latencies_;  // microseconds
  double seconds_ = 0;             // wall time of all batches
};

// MakeSubject starts the servers of `kind` (in a second process when
// `processes`) and makes its clients; `key` encrypts ryipc's payloads.
std::unique_ptr<Subject> MakeSubject(ServerKind kind, const Bytes& key, DWORD size,
                                     DWORD connections, bool processes);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_BENCH_MEASURE_H_
