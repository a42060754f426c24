// payload.h — sealing a payload to send and opening a received one: the
// CRC-32 over header and plaintext, and the cipher where the end holds a
// key, in one pass where the CPU allows.
#ifndef RYIPC_SRC_DLL_PROTOCOL_PAYLOAD_H_
#define RYIPC_SRC_DLL_PROTOCOL_PAYLOAD_H_

#include <cstdint>

#include "core/platform.h"
#include "protocol/frame.h"

namespace ryipc {

struct CipherContext;

// SealPayload completes `header` for the `size` plaintext bytes at
// `plaintext`: it sets the flags (encrypted exactly when `cipher` is not
// null and the payload not empty), then stores the CRC-32 of the header and
// the plaintext and, when flagged, writes the ciphertext to `out`
// (`plaintext` itself, or a separate buffer of `size` bytes). Unflagged,
// `out` is not written. The CRC is always over the plaintext.
void SealPayload(MessageHeader& header, const CipherContext* cipher, const std::uint8_t* plaintext,
                 std::uint32_t size, std::uint8_t* out) noexcept;

// OpenPayload decrypts in place the `size` received bytes at `payload` if
// `header` says they are encrypted, and checks them against `check` (made
// on `header` when it was received). Returns ERROR_SUCCESS,
// ERROR_NO_USER_SESSION_KEY for an encrypted payload and no `cipher` (the
// CRC is then not examined), or ERROR_CRC.
DWORD OpenPayload(const MessageHeader& header, const FrameCheck& check, const CipherContext* cipher,
                  std::uint8_t* payload, std::uint32_t size) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PROTOCOL_PAYLOAD_H_
