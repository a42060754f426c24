// frame_model.cpp — see frame_model.h.
#include "support/frame_model.h"

#include <cstring>

#include "support/reference_cipher.h"

namespace testsupport {
namespace {

// Predicts what a server should answer to a given stream of request bytes, as a reference for
// tests. PredictAnswer walks the stream frame by frame, collects the reply frames and stops where
// the server would wait for more or give up. SealedRequest builds requests in the same layout. In
// both, the checksum covers the plaintext, so it is computed before encryption and checked after
// decryption.
constexpr std::uint16_t kVersion = 1;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr DWORD kMaxPayload = 65536;
constexpr std::size_t kHeaderSize = sizeof(RawHeader);

void Append(Bytes& to, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  to.value.insert(to.value.end(), bytes, bytes + size);
}

// Takes the answer built so far, so replies to earlier frames are kept when a later frame ends the
// stream.
ServerAnswer GivesUp(ServerAnswer answer, std::size_t frame, const char* why) {
  answer.end = StreamEnd::kGivesUp;
  answer.why = "frame " + std::to_string(frame) + ": " + why;
  return answer;
}

}  // namespace

ServerAnswer PredictAnswer(const Bytes& stream, const std::uint8_t* key,
                           const ModelHandler& handler) {
  ServerAnswer answer;
  const std::vector<std::uint8_t>& bytes = stream.value;
  std::size_t at = 0;
  for (std::size_t frame = 1;; ++frame) {
    // Ending exactly between frames is no error; an empty stream ends here with no replies.
    if (at == bytes.size()) {
      answer.end = StreamEnd::kWaitsForFrame;
      return answer;
    }
    if (bytes.size() - at < kHeaderSize) return GivesUp(std::move(answer), frame, "a cut header");
    RawHeader header;
    std::memcpy(&header, &bytes[at], kHeaderSize);
    at += kHeaderSize;
    // The sizes are judged before any payload is read.
    if (header.version != kVersion) return GivesUp(std::move(answer), frame, "a wrong version");
    // The limit itself is allowed: 65536 passes, 65537 ends the stream without a reply to this
    // frame.
    if (header.sizeOrStatus > kMaxPayload) {
      return GivesUp(std::move(answer), frame, "a request size above the limit");
    }
    if (header.capacityOrSize > kMaxPayload) {
      return GivesUp(std::move(answer), frame, "a reply capacity above the limit");
    }
    const DWORD size = header.sizeOrStatus;
    const DWORD capacity = header.capacityOrSize;
    Bytes payload;
    if (size != 0) {
      // A header with none of its payload leaves the server waiting, but one followed by 3 of 4
      // bytes is a cut payload.
      if (at == bytes.size()) {
        answer.end = StreamEnd::kWaitsForPayload;
        answer.why = "frame " + std::to_string(frame) + ": no payload yet";
        return answer;
      }
      if (bytes.size() - at < size) return GivesUp(std::move(answer), frame, "a cut payload");
      payload = Bytes(&bytes[at], size);
      at += size;
    }

    // Only bit 0 of the flags counts, and only for a payload.
    DWORD status = ERROR_SUCCESS;
    if (size != 0 && (header.flags & kEncryptedFlag) != 0) {
      if (key == nullptr) {
        status = ERROR_NO_USER_SESSION_KEY;  // and the checksum is not looked at
      } else {
        payload = DecryptedPayload(key, payload);
      }
    }
    // An error set above skips both this check and the handler, yet still gets a reply, and the
    // walk goes on with the next frame.
    if (status == ERROR_SUCCESS &&
        FrameCrc(header, payload.value.data(), payload.value.size()) != header.crc) {
      status = ERROR_CRC;
    }
    Bytes reply;
    if (status == ERROR_SUCCESS) {
      HandlerAnswer handled = handler(header.code, payload, capacity);
      // Judged before the handler's status, so an oversized reply ends the stream even when the
      // handler reports an error.
      if (handled.reply.value.size() > capacity) {
        return GivesUp(std::move(answer), frame, "a handler's reply above the capacity");
      }
      status = handled.status;
      // A failed request is answered by a header alone; whatever the handler put in its reply is
      // dropped.
      if (status == ERROR_SUCCESS) reply = std::move(handled.reply);
    }

    // The reply keeps the request's version and code.
    RawHeader replyHeader = header;
    // These two fields change meaning: payload size and reply capacity in a request, status and
    // payload size in a reply.
    replyHeader.sizeOrStatus = status;
    replyHeader.capacityOrSize = static_cast<std::uint32_t>(reply.value.size());
    // Depends on the key and the reply, not on the request's flags: with a key, even a plaintext
    // request gets an encrypted reply, while an empty reply is never marked.
    replyHeader.flags = key != nullptr && !reply.value.empty() ? kEncryptedFlag : 0;
    replyHeader.crc = FrameCrc(replyHeader, reply.value.data(), reply.value.size());
    Bytes frameBytes;
    Append(frameBytes, &replyHeader, kHeaderSize);
    const Bytes wire = replyHeader.flags != 0 ? EncryptedPayload(key, reply) : reply;
    Append(frameBytes, wire.value.data(), wire.value.size());
    answer.replies.push_back(std::move(frameBytes));
  }
}

Bytes SealedRequest(DWORD code, const Bytes& plaintext, DWORD replyCapacity,
                    const std::uint8_t* key) {
  RawHeader header{};
  header.version = kVersion;
  header.code = code;
  header.sizeOrStatus = static_cast<std::uint32_t>(plaintext.value.size());
  // Not checked against kMaxPayload, so requests that PredictAnswer gives up on can be built too.
  header.capacityOrSize = replyCapacity;
  const bool encrypted = key != nullptr && !plaintext.value.empty();
  header.flags = encrypted ? kEncryptedFlag : 0;
  header.crc = FrameCrc(header, plaintext.value.data(), plaintext.value.size());
  Bytes frame;
  Append(frame, &header, kHeaderSize);
  const Bytes wire = encrypted ? EncryptedPayload(key, plaintext) : plaintext;
  Append(frame, wire.value.data(), wire.value.size());
  return frame;
}

}  // namespace testsupport
