// frame.cpp — building, sealing and checking frame headers.
#include "protocol/frame.h"

#include "crc32/crc32.h"

namespace ryipc {
namespace {

// Callers zero the crc field first, since its four bytes are hashed too. The result lacks the
// final complement, so the payload's bytes can continue it.
std::uint32_t HeaderCrc(const MessageHeader& header) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
  return Crc32Update(0xFFFFFFFFu, bytes, bytes + sizeof header);
}

}  // namespace

MessageHeader MakeRequestHeader(std::uint32_t code, std::uint32_t requestSize,
                                std::uint32_t replyCapacity, std::uint16_t flags) noexcept {
  MessageHeader header{};
  header.version = kProtocolVersion;
  header.flags = flags;
  header.code = code;
  header.requestSize = requestSize;
  header.replyCapacity = replyCapacity;
  header.crc = 0;
  return header;
}

bool IsValidRequestHeader(const MessageHeader& header) noexcept {
  // A size of 65536 passes and 65537 fails; flags and code are not examined here.
  return header.version == kProtocolVersion && header.requestSize <= kMaxPayload &&
         header.replyCapacity <= kMaxPayload;
}

void SealFrame(MessageHeader& header, const std::uint8_t* payload, std::uint32_t size) noexcept {
  header.crc = 0;
  // An empty payload may be null: the range is then empty and the checksum covers the header
  // alone.
  header.crc = ~Crc32Update(HeaderCrc(header), payload, payload + size);
}

std::uint32_t SealFrameStart(MessageHeader& header) noexcept {
  header.crc = 0;
  return HeaderCrc(header);
}

void SealFrameFinish(MessageHeader& header, std::uint32_t running) noexcept {
  header.crc = ~running;
}

// The initialiser saves the received crc before the body zeroes the field, which restores the
// bytes the sender hashed.
FrameCheck::FrameCheck(MessageHeader& header) noexcept : received_(header.crc) {
  header.crc = 0;
  running_ = HeaderCrc(header);
}

bool FrameCheck::Matches(const std::uint8_t* payload, std::uint32_t size) const noexcept {
  return ~Crc32Update(running_, payload, payload + size) == received_;
}

}  // namespace ryipc
