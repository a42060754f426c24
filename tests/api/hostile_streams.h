// hostile_streams.h — seeded streams of request frames, mutated in every
// header field and in their payloads, that a hostile client writes to a
// server.
#ifndef RYIPC_TESTS_API_HOSTILE_STREAMS_H_
#define RYIPC_TESTS_API_HOSTILE_STREAMS_H_

#include <windows.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace hostile {

// A Stream is what a client writes in one go: one or more frames, in one
// write or in one write per frame. Every frame but the last is whole (its
// payload as long as its header says); only the last may be cut short, run
// on or announce sizes the server refuses, so that what the server reads
// never depends on when the writes arrive.
struct Stream {
  std::vector<testsupport::Bytes> writes;
  std::vector<std::size_t> framesInWrite;  // frames that start in each write
  std::size_t frames = 0;
  std::string what;  // how each frame was made, for messages

  testsupport::Bytes All() const;
};

// StreamMaker draws streams from a seed. `key` is the key that frames are
// sealed with when they are sealed at all (the server's, when it has one),
// `otherKey` a key that the server does not hold.
class StreamMaker {
 public:
  StreamMaker(std::uint32_t seed, const std::uint8_t* key, const std::uint8_t* otherKey,
              bool serverHasKey);
  Stream Next();

 private:
  std::uint32_t Draw(std::uint32_t below) {
    return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(rng_);
  }
  bool Chance(std::uint32_t percent) { return Draw(100) < percent; }
  std::uint32_t Word() { return static_cast<std::uint32_t>(rng_()); }
  DWORD Code();
  DWORD PayloadSize();
  DWORD Capacity(DWORD size);
  testsupport::Bytes Frame(bool last, std::string& what);

  std::mt19937 rng_;
  const std::uint8_t* key_;
  const std::uint8_t* otherKey_;
  bool serverHasKey_;
};

}  // namespace hostile

#endif  // RYIPC_TESTS_API_HOSTILE_STREAMS_H_
