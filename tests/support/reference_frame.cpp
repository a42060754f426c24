// reference_frame.cpp — see reference_frame.h.
#include "support/reference_frame.h"

namespace testsupport {

std::uint32_t ReferenceCrc32(const void* data, std::size_t size, std::uint32_t running) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    running ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied only when a 1 shifts out.
      running = (running >> 1) ^ (0xEDB88320u & (0u - (running & 1)));
    }
  }
  return running;
}

std::uint32_t FrameCrc(RawHeader header, const void* payload, std::size_t size) {
  // The header is a copy, so the caller's crc field stays as it was.
  header.crc = 0;
  return ~ReferenceCrc32(payload, size, ReferenceCrc32(&header, sizeof header));
}

}  // namespace testsupport
