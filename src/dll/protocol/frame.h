// frame.h — the 20-byte header in front of every request and reply, and its
// checksum.
#ifndef RYIPC_SRC_DLL_PROTOCOL_FRAME_H_
#define RYIPC_SRC_DLL_PROTOCOL_FRAME_H_

#include <cstddef>
#include <cstdint>

#include "ryipc.h"

namespace ryipc {

constexpr std::uint16_t kProtocolVersion = RYIPC_PROTOCOL_VERSION;
constexpr std::uint32_t kMaxPayload = RYIPC_MAX_PAYLOAD;

// MessageHeader is the frame header exactly as it crosses the pipe: packed,
// little-endian (the target's own order). A payload of the announced length
// follows it; nothing else frames a message.
//
// A reply reuses the request's header: version and code come back as sent,
// the words at 8 and 12 become status and replySize, flags and crc are
// recomputed for the reply payload.
#pragma pack(push, 1)
struct MessageHeader {
  std::uint16_t version;  // always 1
  std::uint16_t flags;    // bit 0: payload encrypted; other bits sent as 0, ignored on receipt
  std::uint32_t code;     // the caller's request code, echoed in the reply
  union {
    std::uint32_t requestSize;  // request: payload bytes that follow
    std::uint32_t status;       // reply: Win32 code, 0 for success
  };
  union {
    std::uint32_t replyCapacity;  // request: the caller's reply buffer size
    std::uint32_t replySize;      // reply: payload bytes that follow
  };
  std::uint32_t crc;  // CRC-32 of the header (this field 0) and the plaintext payload
};
#pragma pack(pop)

static_assert(sizeof(MessageHeader) == RYIPC_HEADER_SIZE, "the header is 20 bytes on the wire");
static_assert(offsetof(MessageHeader, version) == 0, "wire offset of version");
static_assert(offsetof(MessageHeader, flags) == 2, "wire offset of flags");
static_assert(offsetof(MessageHeader, code) == 4, "wire offset of code");
static_assert(offsetof(MessageHeader, requestSize) == 8, "wire offset of requestSize");
static_assert(offsetof(MessageHeader, status) == 8, "wire offset of status");
static_assert(offsetof(MessageHeader, replyCapacity) == 12, "wire offset of replyCapacity");
static_assert(offsetof(MessageHeader, replySize) == 12, "wire offset of replySize");
static_assert(offsetof(MessageHeader, crc) == 16, "wire offset of crc");

// PayloadFlags returns the flags of a frame that an end sends: encrypted
// exactly when that end holds a key and the payload is not empty.
constexpr std::uint16_t PayloadFlags(bool holdsKey, std::uint32_t payloadSize) noexcept {
  return holdsKey && payloadSize != 0 ? RYIPC_FLAG_ENCRYPTED : 0;
}

// IsEncrypted tells whether a received frame announces an encrypted payload;
// only bit 0 counts.
constexpr bool IsEncrypted(const MessageHeader& header) noexcept {
  return (header.flags & RYIPC_FLAG_ENCRYPTED) != 0;
}

// MakeRequestHeader fills a request header with its crc field 0.
MessageHeader MakeRequestHeader(std::uint32_t code, std::uint32_t requestSize,
                                std::uint32_t replyCapacity, std::uint16_t flags) noexcept;

// IsValidRequestHeader tells whether a received request header has version 1
// and both sizes within 65536 bytes.
bool IsValidRequestHeader(const MessageHeader& header) noexcept;

// SealFrame stores in header.crc the checksum of the header (crc field 0)
// followed by the plaintext payload. Encrypt the payload only afterwards.
void SealFrame(MessageHeader& header, const std::uint8_t* payload, std::uint32_t size) noexcept;

// SealFrameStart and SealFrameFinish are SealFrame in two steps, for a
// payload whose CRC is taken in the pass that encrypts it: SealFrameStart
// sets the crc field 0 and returns the running CRC-32 of the header;
// continue it over the plaintext payload (EncryptWithCrc, cfb.h) and pass
// the result to SealFrameFinish, which stores the checksum.
std::uint32_t SealFrameStart(MessageHeader& header) noexcept;
void SealFrameFinish(MessageHeader& header, std::uint32_t running) noexcept;

// FrameCheck verifies a received frame in two steps, because the payload is
// read (and decrypted) after the header: construct it on the received
// header, which takes the crc out of it (leaving the field 0), then pass the
// plaintext payload to Matches.
class FrameCheck {
 public:
  explicit FrameCheck(MessageHeader& header) noexcept;
  // Matches returns whether the header and `payload` carry the received crc.
  bool Matches(const std::uint8_t* payload, std::uint32_t size) const noexcept;
  // Running is the running CRC-32 after the header. Continued over the
  // plaintext payload elsewhere (DecryptWithCrc, cfb.h), it goes to
  // MatchesRunning, which then says what Matches says of that payload.
  std::uint32_t Running() const noexcept { return running_; }
  bool MatchesRunning(std::uint32_t running) const noexcept { return ~running == received_; }

 private:
  std::uint32_t received_;
  std::uint32_t running_;  // CRC state after the 20 header bytes
};

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PROTOCOL_FRAME_H_
