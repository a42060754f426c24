// frame_rules.h — what the fuzzer and the seed writer share: the key of the
// keyed ends, and (from unit/protocol/payload_reference.h) a frame's CRC-32
// worked out bit by bit.
#ifndef RYIPC_TESTS_HOST_FRAME_RULES_H_
#define RYIPC_TESTS_HOST_FRAME_RULES_H_

#include <cstdint>

#include "unit/protocol/payload_reference.h"

namespace hostfuzz {

// kKey is the key of every keyed end; the seed corpus's encrypted frames
// are encrypted under it.
inline constexpr std::uint8_t kKey[16] = {0x52, 0x79, 0x49, 0x70, 0x63, 0x20, 0x66, 0x75,
                                          0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79, 0x20, 0x31};

}  // namespace hostfuzz

#endif  // RYIPC_TESTS_HOST_FRAME_RULES_H_
