// call.cpp — one request and its reply, on the client's thread.
#include "protocol/call.h"

#include <cstdint>
#include <memory>
#include <new>

#include "core/last_error.h"
#include "pipe/transfer.h"
#include "protocol/frame.h"
#include "protocol/payload.h"

namespace ryipc {

bool Call(Channel& channel, const CipherContext* cipher, DWORD code, const void* request,
          DWORD requestSize, void* reply, DWORD replyCapacity, DWORD* replySize,
          const Stops& stops) noexcept {
  const auto* plaintext = static_cast<const std::uint8_t*>(request);
  MessageHeader header = MakeRequestHeader(code, requestSize, replyCapacity,
                                           PayloadFlags(cipher != nullptr, requestSize));

  // The request goes from the caller's buffer unless it must be encrypted;
  // the caller's bytes are never changed.
  const std::uint8_t* payload = plaintext;
  std::unique_ptr<std::uint8_t[]> ciphertext;
  if (IsEncrypted(header)) {
    ciphertext.reset(new (std::nothrow) std::uint8_t[requestSize]);
    if (!ciphertext) return Fail(ERROR_OUTOFMEMORY);
    payload = ciphertext.get();
  }
  SealPayload(header, cipher, plaintext, requestSize, ciphertext.get());

  const HANDLE pipe = channel.pipe.Get();
  const HANDLE event = channel.completionEvent.Get();
  bool waited = false;
  if (!WritePipe(pipe, &header, sizeof header, event, stops, &waited)) {
    // Refused at once, the header moved no byte. A write that waited may
    // have been read in part, and no count says how much.
    channel.outOfStep = waited;
    return false;
  }
  // Every return from here until the reply is wholly read leaves the
  // channel out of step.
  channel.outOfStep = true;
  if (requestSize != 0 && !WritePipe(pipe, payload, requestSize, event, stops)) {
    return false;
  }

  if (!ReadPipe(pipe, &header, sizeof header, event, stops)) return false;
  // The length of what follows is unknown.
  if (header.version != kProtocolVersion) return Fail(ERROR_INVALID_DATA);
  // A status reply is complete only when it announces no payload: a peer
  // that sends one anyway leaves bytes that the next call would take for
  // its reply.
  if (header.status != 0) {
    channel.outOfStep = header.replySize != 0;
    return Fail(header.status);
  }
  const DWORD size = header.replySize;
  // The payload stays unread.
  if (size > replyCapacity) return Fail(ERROR_INVALID_DATA);

  const FrameCheck check(header);
  auto* received = static_cast<std::uint8_t*>(reply);
  if (size != 0 && !ReadPipe(pipe, received, size, event, stops)) return false;
  // The whole reply is in: whatever its payload holds, the next exchange
  // starts on a frame boundary.
  channel.outOfStep = false;
  // Decrypted in the caller's buffer.
  if (const DWORD error = OpenPayload(header, check, cipher, received, size);
      error != ERROR_SUCCESS) {
    return Fail(error);
  }
  if (replySize != nullptr) *replySize = size;
  return true;
}

}  // namespace ryipc
