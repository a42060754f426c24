// random_bytes.h — test data drawn from a seeded generator, the same on
// every run and every build.
#ifndef RYIPC_TESTS_SUPPORT_RANDOM_BYTES_H_
#define RYIPC_TESTS_SUPPORT_RANDOM_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

// RandomBytes draws `size` bytes from `random`, the low byte of one draw
// each, so that a test drawing lengths and data from one generator repeats.
inline std::vector<std::uint8_t> RandomBytes(std::size_t size, std::mt19937& random) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// RandomBytes from a generator of its own, seeded with `seed`.
inline std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  return RandomBytes(size, random);
}

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_RANDOM_BYTES_H_
