// crc32.cpp — table-driven CRC-32.
#include "protocol/crc32.h"

#include <windows.h>

#include <atomic>

namespace ryipc {
namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;  // as written MSB first

// The table is written once (normally during load, before any export can
// run) and only read afterwards. `tableReady` lets the hot path skip the
// once-only call; both are constant-initialised, so they are valid even
// before the load-time initialisers run.
std::uint32_t table[256];
std::atomic<bool> tableReady{false};
INIT_ONCE tableOnce = INIT_ONCE_STATIC_INIT;

std::uint32_t Reflect(std::uint32_t value, int bits) noexcept {
  std::uint32_t reflected = 0;
  for (int i = 0; i < bits; ++i) {
    reflected = (reflected << 1) | (value & 1);
    value >>= 1;
  }
  return reflected;
}

// Entry i is the remainder of the reflected byte i, placed at the top of a
// word, divided MSB first by the polynomial; reflecting it back gives the
// entry of the reflected (LSB-first) algorithm.
BOOL CALLBACK FillTable(PINIT_ONCE, PVOID, PVOID*) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t remainder = Reflect(i, 8) << 24;
    for (int bit = 0; bit < 8; ++bit) {
      const bool top = (remainder & 0x80000000u) != 0;
      remainder <<= 1;
      if (top) remainder ^= kPolynomial;
    }
    table[i] = Reflect(remainder, 32);
  }
  tableReady.store(true, std::memory_order_release);
  return TRUE;
}

}  // namespace

void BuildCrc32Table() noexcept {
  if (!tableReady.load(std::memory_order_acquire)) {
    ::InitOnceExecuteOnce(&tableOnce, FillTable, nullptr, nullptr);
  }
}

const std::uint32_t* Crc32Table() noexcept {
  BuildCrc32Table();
  return table;
}

std::uint32_t Crc32Update(std::uint32_t running, const std::uint8_t* first,
                          const std::uint8_t* last) noexcept {
  BuildCrc32Table();
  for (; first != last; ++first) {
    running = (running >> 8) ^ table[(*first ^ running) & 0xFF];
  }
  return running;
}

}  // namespace ryipc
