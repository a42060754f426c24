// crc32.h — the CRC-32 that every frame carries.
#ifndef RYIPC_SRC_DLL_PROTOCOL_CRC32_H_
#define RYIPC_SRC_DLL_PROTOCOL_CRC32_H_

#include <cstdint>

namespace ryipc {

// The CRC is CRC-32/ISO-HDLC (IEEE 802.3, zlib): reflected, polynomial
// 0x04C11DB7 (0xEDB88320 reflected), start 0xFFFFFFFF, final complement.
// "123456789" gives 0xCBF43926.

// Crc32Update continues a running CRC over the bytes [first, last) and
// returns the new running value. It has no start or final step of its own:
// a whole CRC is ~Crc32Update(0xFFFFFFFF, ...), and a range may be fed in
// any number of pieces. An empty range returns `running` unchanged.
std::uint32_t Crc32Update(std::uint32_t running, const std::uint8_t* first,
                          const std::uint8_t* last) noexcept;

// BuildCrc32Table fills the lookup table if it is not filled yet. It runs
// when the library loads; later calls, from any thread, return at once.
void BuildCrc32Table() noexcept;

// Crc32Table returns the 256-entry table (built on first use if need be).
const std::uint32_t* Crc32Table() noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PROTOCOL_CRC32_H_
