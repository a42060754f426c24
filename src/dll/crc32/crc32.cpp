// crc32.cpp — CRC-32 by byte table, by slicing-by-8 and by carry-less
// multiplication (PCLMULQDQ), one of them chosen from the CPU at load.
//
// Everything here is the reflected CRC (least significant bit first, the
// polynomial written 0xEDB88320), so a running value is never bit-reversed
// and the byte loop, the eight-byte loop and the folding all continue each
// other's running values.
#include "crc32/crc32.h"

#include <immintrin.h>
// clang declares the PCLMULQDQ and SSE4.1 intrinsics here unless the whole
// unit is built for them; elsewhere these are part of immintrin.h.
#include <smmintrin.h>
#include <wmmintrin.h>

#include <atomic>
#include <cstring>
#ifndef _WIN32
#include <mutex>
#endif

#include "core/compiler.h"
#include "core/cpu_features.h"
#include "core/platform.h"

namespace ryipc {
namespace {

// tables[0] is the byte table: entry i is the CRC of the byte i from a zero
// register. tables[k][i] is tables[0][i] carried k bytes further (k zero
// bytes after it), so that slicing-by-8 looks up eight bytes independently
// and combines them with XOR. All of them are written once (normally during
// load, before any export can run) and only read afterwards. `tablesReady`
// lets the hot path skip the once-only call; it, `active` and `tablesOnce`
// are constant-initialised, so they are valid even before the load-time
// initialisers run.
std::uint32_t tables[8][256];
std::atomic<bool> tablesReady{false};
#ifdef _WIN32
INIT_ONCE tablesOnce = INIT_ONCE_STATIC_INIT;
#else
std::once_flag tablesOnce;  // the host build's once-only flag
#endif

// The implementation Crc32Update runs, chosen when the tables are built.
std::atomic<detail::Crc32Implementation> active{detail::Crc32Implementation::kPortable};

// The folding constants (crc32.h). A 128-bit lane of data is two 64-bit
// halves; in the reflected order the first half (low qword) holds the
// higher powers, so the lane is first * x^64 + second. Moving it D bits
// further along the message multiplies the first half by x^(D+64) and the
// second by x^D. PCLMULQDQ of a reflected 64-bit half by a 33-bit constant
// K gives a lane worth half * K * x^32 (K's x^0 sits in bit 32, not bit
// 63), so the multipliers are x^(D+32) and x^(D-32) mod P. D is 512 across
// the four lanes of the main loop and 128 from one lane to the next.
constexpr const detail::Crc32FoldingConstants& kConstants = detail::kCrc32FoldingConstants;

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
void FillTables() noexcept {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t remainder = Reflect(i, 8) << 24;
    for (int bit = 0; bit < 8; ++bit) {
      const bool top = (remainder & 0x80000000u) != 0;
      remainder <<= 1;
      if (top) remainder ^= kCrc32Polynomial;
    }
    tables[0][i] = Reflect(remainder, 32);
  }
  for (int k = 1; k < 8; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t previous = tables[k - 1][i];
      tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  active.store(CpuCanFoldCrc() ? detail::Crc32Implementation::kClmul
                               : detail::Crc32Implementation::kSlicing8,
               std::memory_order_relaxed);
  tablesReady.store(true, std::memory_order_release);
}

#ifdef _WIN32
BOOL CALLBACK FillTablesOnce(PINIT_ONCE, PVOID, PVOID*) {
  FillTables();
  return TRUE;
}
#endif

// The implementations below assume the tables are built.

std::uint32_t UpdateBytes(std::uint32_t running, const std::uint8_t* first,
                          const std::uint8_t* last) noexcept {
  for (; first != last; ++first) {
    running = (running >> 8) ^ tables[0][(*first ^ running) & 0xFF];
  }
  return running;
}

std::uint32_t UpdateSlicing8(std::uint32_t running, const std::uint8_t* first,
                             const std::uint8_t* last) noexcept {
  while (last - first >= 8) {
    // Little-endian loads (x86): byte 0 of the range is the low byte of
    // `low`, and the running value covers the first four bytes.
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, first, 4);
    std::memcpy(&high, first + 4, 4);
    low ^= running;
    running = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
              tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    first += 8;
  }
  return UpdateBytes(running, first, last);
}

#define RYIPC_TARGET_CLMUL RYIPC_TARGET("pclmul,sse4.1")

RYIPC_TARGET_CLMUL inline __m128i Pair(std::uint64_t first, std::uint64_t second) noexcept {
  return _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
}

// Fold moves `lane` forward by the distance of `constants` and adds `data`.
RYIPC_TARGET_CLMUL inline __m128i Fold(__m128i lane, __m128i constants, __m128i data) noexcept {
  const __m128i first = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i second = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, second), data);
}

RYIPC_TARGET_CLMUL inline __m128i Load(const std::uint8_t* bytes) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// FoldClmul runs over `size` bytes, a multiple of 16 and at least 64. The
// register is XORed into the first four bytes, as the byte loop does; four
// lanes then run 64 bytes apart until fewer than 64 bytes are left, fold
// into one, which takes the remaining 16-byte blocks, and the last 128
// bits are reduced to the 32-bit remainder, 64 bits by folding and 32 by
// Barrett's method (q = floor(x * mu / x^64), remainder x - q * P).
// force_align_arg_pointer: a caller may enter with a 4-byte aligned stack.
RYIPC_TARGET_CLMUL RYIPC_ALIGN_STACK std::uint32_t FoldClmul(std::uint32_t running,
                                                             const std::uint8_t* bytes,
                                                             std::size_t size) noexcept {
  __m128i lane0 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(running)));
  __m128i lane1 = Load(bytes + 16);
  __m128i lane2 = Load(bytes + 32);
  __m128i lane3 = Load(bytes + 48);
  bytes += 64;
  size -= 64;

  const __m128i fold4 = Pair(kConstants.fold4First, kConstants.fold4Second);
  for (; size >= 64; bytes += 64, size -= 64) {
    lane0 = Fold(lane0, fold4, Load(bytes));
    lane1 = Fold(lane1, fold4, Load(bytes + 16));
    lane2 = Fold(lane2, fold4, Load(bytes + 32));
    lane3 = Fold(lane3, fold4, Load(bytes + 48));
  }

  const __m128i fold1 = Pair(kConstants.fold1First, kConstants.fold1Second);
  __m128i lane = Fold(lane0, fold1, lane1);
  lane = Fold(lane, fold1, lane2);
  lane = Fold(lane, fold1, lane3);
  for (; size >= 16; bytes += 16, size -= 16) lane = Fold(lane, fold1, Load(bytes));

  // 128 to 64 bits: the first half times x^96, added to the second half
  // (now 96 bits wide)...
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  lane = _mm_xor_si128(_mm_srli_si128(lane, 8), _mm_clmulepi64_si128(lane, fold1, 0x10));
  // ...then its first 32 bits times x^64, added to the other 64.
  const __m128i fold64 = Pair(kConstants.fold64, 0);
  lane = _mm_xor_si128(_mm_srli_si128(lane, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(lane, low32), fold64, 0x00));

  // Barrett: the quotient from the low 32 bits times mu, then the quotient
  // times P subtracted; the remainder is left in bits 32 to 63.
  const __m128i barrett = Pair(kConstants.polynomial, kConstants.barrettMu);
  __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(lane, low32), barrett, 0x10);
  quotient = _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), barrett, 0x00);
  lane = _mm_xor_si128(lane, quotient);
  return static_cast<std::uint32_t>(_mm_extract_epi32(lane, 1));
}

#undef RYIPC_TARGET_CLMUL

std::uint32_t UpdateClmul(std::uint32_t running, const std::uint8_t* first,
                          const std::uint8_t* last) noexcept {
  const std::size_t size = static_cast<std::size_t>(last - first);
  // Below four lanes the set-up costs more than the table does.
  if (size < 64) return UpdateSlicing8(running, first, last);
  const std::size_t folded = size & ~std::size_t{15};
  running = FoldClmul(running, first, folded);
  return UpdateSlicing8(running, first + folded, last);
}

}  // namespace

void BuildCrc32Table() noexcept {
  if (!tablesReady.load(std::memory_order_acquire)) {
#ifdef _WIN32
    ::InitOnceExecuteOnce(&tablesOnce, FillTablesOnce, nullptr, nullptr);
#else
    std::call_once(tablesOnce, FillTables);
#endif
  }
}

std::uint32_t Crc32Update(std::uint32_t running, const std::uint8_t* first,
                          const std::uint8_t* last) noexcept {
  BuildCrc32Table();
  switch (active.load(std::memory_order_relaxed)) {
    case detail::Crc32Implementation::kClmul: return UpdateClmul(running, first, last);
    case detail::Crc32Implementation::kSlicing8: return UpdateSlicing8(running, first, last);
    case detail::Crc32Implementation::kPortable: break;
  }
  return UpdateBytes(running, first, last);
}

namespace detail {

const char* Crc32ImplementationName(Crc32Implementation implementation) noexcept {
  switch (implementation) {
    case Crc32Implementation::kPortable: return "Portable";
    case Crc32Implementation::kSlicing8: return "Slicing8";
    case Crc32Implementation::kClmul: return "Clmul";
  }
  return "?";
}

bool Crc32ImplementationSupported(Crc32Implementation implementation) noexcept {
  switch (implementation) {
    case Crc32Implementation::kPortable:
    case Crc32Implementation::kSlicing8: return true;
    case Crc32Implementation::kClmul: return CpuCanFoldCrc();
  }
  return false;
}

Crc32Implementation ActiveCrc32Implementation() noexcept {
  BuildCrc32Table();
  return active.load(std::memory_order_relaxed);
}

bool ForceCrc32Implementation(Crc32Implementation implementation) noexcept {
  // Built first, so that the load-time choice cannot overwrite this one.
  BuildCrc32Table();
  if (!Crc32ImplementationSupported(implementation)) return false;
  active.store(implementation, std::memory_order_relaxed);
  return true;
}

std::uint32_t Crc32UpdatePortable(std::uint32_t running, const std::uint8_t* first,
                                  const std::uint8_t* last) noexcept {
  BuildCrc32Table();
  return UpdateBytes(running, first, last);
}

std::uint32_t Crc32UpdateSlicing8(std::uint32_t running, const std::uint8_t* first,
                                  const std::uint8_t* last) noexcept {
  BuildCrc32Table();
  return UpdateSlicing8(running, first, last);
}

std::uint32_t Crc32UpdateClmul(std::uint32_t running, const std::uint8_t* first,
                               const std::uint8_t* last) noexcept {
  BuildCrc32Table();
  return UpdateClmul(running, first, last);
}

const Crc32FoldingConstants& Crc32Constants() noexcept { return kCrc32FoldingConstants; }

}  // namespace detail
}  // namespace ryipc
