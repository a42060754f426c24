// frame_rules.h — what the fuzzer and the seed writer work out without the
// library: the key of the keyed ends and a frame's CRC-32, bit by bit.
#ifndef RYIPC_TESTS_HOST_FRAME_RULES_H_
#define RYIPC_TESTS_HOST_FRAME_RULES_H_

#include <cstdint>

#include "protocol/frame.h"
#include "support/bytes.h"

namespace hostfuzz {

// kKey is the key of every keyed end; the seed corpus's encrypted frames
// are encrypted under it.
inline constexpr std::uint8_t kKey[16] = {0x52, 0x79, 0x49, 0x70, 0x63, 0x20, 0x66, 0x75,
                                          0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79, 0x20, 0x31};

// BitwiseCrc is the CRC-32 of `header` (its crc field taken as 0) followed
// by `plaintext`, from the definition: reflected, 0xEDB88320, start
// 0xFFFFFFFF, final complement.
inline std::uint32_t BitwiseCrc(ryipc::MessageHeader header, const testsupport::Bytes& plaintext) {
  header.crc = 0;
  testsupport::Bytes message(&header, sizeof header);
  message.value.insert(message.value.end(), plaintext.value.begin(), plaintext.value.end());
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : message.value) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

}  // namespace hostfuzz

#endif  // RYIPC_TESTS_HOST_FRAME_RULES_H_
