// reference_frame.h — the 20-byte frame header and the frame's CRC-32,
// written out by hand so the tests do not trust the library's own
// definitions. Plain C++, so that the sanitizer build on the build machine
// (tests/host) shares it.
#ifndef RYIPC_TESTS_SUPPORT_REFERENCE_FRAME_H_
#define RYIPC_TESTS_SUPPORT_REFERENCE_FRAME_H_

#include <cstddef>
#include <cstdint>

namespace testsupport {

// RawHeader mirrors the frame header as it goes on the wire.
#pragma pack(push, 1)
struct RawHeader {
  std::uint16_t version;
  std::uint16_t flags;
  std::uint32_t code;
  std::uint32_t sizeOrStatus;    // request: requestSize; reply: status
  std::uint32_t capacityOrSize;  // request: replyCapacity; reply: replySize
  std::uint32_t crc;
};
#pragma pack(pop)
static_assert(sizeof(RawHeader) == 20, "frame header size");

// ReferenceCrc32 runs the CRC-32 register `running` over `size` bytes one
// bit at a time (reflected, polynomial 0xEDB88320), with no table; a whole
// CRC starts from 0xFFFFFFFF and is complemented at the end.
std::uint32_t ReferenceCrc32(const void* data, std::size_t size,
                             std::uint32_t running = 0xFFFFFFFFu);

// FrameCrc is the checksum of a header (crc field taken as 0) and payload.
std::uint32_t FrameCrc(RawHeader header, const void* payload, std::size_t size);

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_REFERENCE_FRAME_H_
