// crc32.h — the CRC-32 that every frame carries. A unit of its own that
// needs nothing but core, so that the cipher's one-pass CRC (crypto/) and
// the frame code share it.
#ifndef RYIPC_SRC_DLL_CRC32_CRC32_H_
#define RYIPC_SRC_DLL_CRC32_CRC32_H_

#include <cstdint>

namespace ryipc {

// The CRC is CRC-32/ISO-HDLC (IEEE 802.3, zlib): reflected, polynomial
// 0x04C11DB7 (0xEDB88320 reflected), start 0xFFFFFFFF, final complement.
// "123456789" gives 0xCBF43926.

// Crc32Update continues a running CRC over the bytes [first, last) and
// returns the new running value. It has no start or final step of its own:
// a whole CRC is ~Crc32Update(0xFFFFFFFF, ...), and a range may be fed in
// any number of pieces. An empty range returns `running` unchanged.
//
// It runs the fastest implementation this CPU has (see detail below),
// chosen once when the table is built; every implementation gives the same
// value for every input.
std::uint32_t Crc32Update(std::uint32_t running, const std::uint8_t* first,
                          const std::uint8_t* last) noexcept;

// BuildCrc32Table fills the lookup tables and chooses the implementation if
// that is not done yet. It runs when the library loads; later calls, from
// any thread, return at once.
void BuildCrc32Table() noexcept;

// kCrc32Polynomial is the generator, x^32 implied, most significant bit
// first.
constexpr std::uint32_t kCrc32Polynomial = 0x04C11DB7;

// Crc32FoldMultiplier returns x^power mod P as PCLMULQDQ folding of the
// reflected CRC takes it: a 33-bit constant with its x^0 coefficient in bit
// 32, that is the 32-bit bit reversal of the remainder shifted left once.
// Carrying a 128-bit lane D bits further along the message multiplies its
// first half by Crc32FoldMultiplier(D + 32) and its second half by
// Crc32FoldMultiplier(D - 32).
constexpr std::uint64_t Crc32FoldMultiplier(int power) noexcept {
  std::uint64_t remainder = 1;  // x^0, most significant bit first
  for (int i = 0; i < power; ++i) {
    remainder <<= 1;
    if ((remainder & 0x100000000u) != 0) remainder ^= 0x100000000u | kCrc32Polynomial;
  }
  std::uint64_t reflected = 0;
  for (int bit = 0; bit < 32; ++bit) reflected |= ((remainder >> bit) & 1) << (31 - bit);
  return reflected << 1;
}

namespace detail {

// Crc32Implementation names the implementations of Crc32Update.
enum class Crc32Implementation {
  kPortable,  // one table look-up per byte
  kSlicing8,  // eight tables, eight bytes per step; any CPU
  kClmul,     // PCLMULQDQ folding; needs PCLMULQDQ and SSE4.1
};

// Crc32ImplementationName returns "Portable", "Slicing8" or "Clmul".
const char* Crc32ImplementationName(Crc32Implementation implementation) noexcept;

// Crc32ImplementationSupported tells whether this CPU can run
// `implementation`. Portable and Slicing8 run everywhere.
bool Crc32ImplementationSupported(Crc32Implementation implementation) noexcept;

// ActiveCrc32Implementation returns the implementation Crc32Update runs.
Crc32Implementation ActiveCrc32Implementation() noexcept;

// ForceCrc32Implementation makes Crc32Update run `implementation` from now
// on, for tests and benchmarks, and returns true; it returns false and
// changes nothing if this CPU cannot run it. Since all implementations give
// the same values, threads computing CRCs meanwhile are not disturbed.
bool ForceCrc32Implementation(Crc32Implementation implementation) noexcept;

// The implementations themselves, with the contract of Crc32Update. Each
// builds the tables if need be. Crc32UpdateClmul may only be called when
// Crc32ImplementationSupported(kClmul) is true; it does ranges shorter than
// 64 bytes, and the last (size mod 16) bytes of longer ones, eight bytes at
// a time like Crc32UpdateSlicing8.
std::uint32_t Crc32UpdatePortable(std::uint32_t running, const std::uint8_t* first,
                                  const std::uint8_t* last) noexcept;
std::uint32_t Crc32UpdateSlicing8(std::uint32_t running, const std::uint8_t* first,
                                  const std::uint8_t* last) noexcept;
std::uint32_t Crc32UpdateClmul(std::uint32_t running, const std::uint8_t* first,
                               const std::uint8_t* last) noexcept;

// Crc32FoldingConstants are the multipliers of Crc32UpdateClmul, each a
// polynomial over GF(2) with its x^0 coefficient in the most significant of
// its 33 bits (bit 32), as the reflected data is. Exposed so that tests can
// recompute them.
struct Crc32FoldingConstants {
  std::uint64_t fold4First;   // x^(512+32) mod P: first half of a lane, 4 lanes ahead
  std::uint64_t fold4Second;  // x^(512-32) mod P: second half, 4 lanes ahead
  std::uint64_t fold1First;   // x^(128+32) mod P: first half, 1 lane ahead
  std::uint64_t fold1Second;  // x^(128-32) mod P: second half, 1 lane ahead
  std::uint64_t fold64;       // x^64 mod P: from 64 bits to 32
  std::uint64_t polynomial;   // P itself, all 33 bits
  std::uint64_t barrettMu;    // floor(x^64 / P), 33 bits
};

// kCrc32FoldingConstants are those of Crc32UpdateClmul. The multipliers
// are the values zlib and the Linux kernel use.
inline constexpr Crc32FoldingConstants kCrc32FoldingConstants = {
    Crc32FoldMultiplier(512 + 32),
    Crc32FoldMultiplier(512 - 32),
    Crc32FoldMultiplier(128 + 32),
    Crc32FoldMultiplier(128 - 32),
    Crc32FoldMultiplier(64),
    0x1db710641,  // P = x^32 + x^26 + ... + 1, 0x104C11DB7 MSB first
    0x1f7011641,  // floor(x^64 / P), 0x104D101DF MSB first
};
static_assert(kCrc32FoldingConstants.fold4First == 0x154442bd4 &&
                  kCrc32FoldingConstants.fold4Second == 0x1c6e41596 &&
                  kCrc32FoldingConstants.fold1First == 0x1751997d0 &&
                  kCrc32FoldingConstants.fold1Second == 0x0ccaa009e &&
                  kCrc32FoldingConstants.fold64 == 0x163cd6124,
              "the published folding multipliers");

// Crc32Constants returns kCrc32FoldingConstants.
const Crc32FoldingConstants& Crc32Constants() noexcept;

}  // namespace detail
}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CRC32_CRC32_H_
