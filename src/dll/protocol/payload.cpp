// payload.cpp — the CRC and the cipher of one payload, fused where possible.
#include "protocol/payload.h"

#include "crypto/cfb.h"

namespace ryipc {

void SealPayload(MessageHeader& header, const CipherContext* cipher, const std::uint8_t* plaintext,
                 std::uint32_t size, std::uint8_t* out) noexcept {
  header.flags = PayloadFlags(cipher != nullptr, size);
  if (IsEncrypted(header)) {
    // The CRC is taken in the pass that encrypts.
    SealFrameFinish(header, EncryptWithCrc(*cipher, SealFrameStart(header), plaintext, size, out));
  } else {
    SealFrame(header, plaintext, size);
  }
}

DWORD OpenPayload(const MessageHeader& header, const FrameCheck& check, const CipherContext* cipher,
                  std::uint8_t* payload, std::uint32_t size) noexcept {
  bool intact;
  if (size != 0 && IsEncrypted(header)) {
    if (cipher == nullptr) return ERROR_NO_USER_SESSION_KEY;  // nothing to check the CRC against
    // The CRC is taken in the pass that decrypts.
    intact = check.MatchesRunning(DecryptWithCrc(*cipher, check.Running(), payload, size, payload));
  } else {
    intact = check.Matches(payload, size);
  }
  return intact ? ERROR_SUCCESS : ERROR_CRC;
}

}  // namespace ryipc
