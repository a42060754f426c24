// dispatch.cpp — one request in, one reply out, on the server's thread.
#include "protocol/dispatch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/byte_buffer.h"
#include "core/last_error.h"
#include "pipe/transfer.h"
#include "protocol/access_check.h"
#include "protocol/frame.h"
#include "protocol/payload.h"

namespace ryipc {
namespace {

// RequestBuffers holds a request and the room for its reply. Without
// RYIPC_CODE_SEPARATE_BUFFERS both share one buffer, so a handler can answer
// in place. Only the reply room is zero-filled: the request bytes are read
// in whole before anything looks at them, and a handler that reports more
// than it wrote sends zeros or its own request's bytes, never memory of
// another exchange. On a connection with a key the buffers hold plaintext,
// and are wiped before they are freed.
class RequestBuffers {
 public:
  // Allocate returns false when memory is short. Nothing is allocated for
  // an empty request or reply.
  bool Allocate(const MessageHeader& request, bool secret) noexcept {
    requestSize_ = request.requestSize;
    replyCapacity_ = request.replyCapacity;
    separate_ = (request.code & RYIPC_CODE_SEPARATE_BUFFERS) != 0;
    if (separate_) {
      if (!request_.Allocate(requestSize_, secret) || !reply_.Allocate(replyCapacity_, secret)) {
        return false;
      }
      if (replyCapacity_ != 0) std::memset(reply_.Get(), 0, replyCapacity_);
      return true;
    }
    const DWORD size = std::max(requestSize_, replyCapacity_);
    if (!request_.Allocate(size, secret)) return false;
    if (size > requestSize_) std::memset(request_.Get() + requestSize_, 0, size - requestSize_);
    return true;
  }
  // Request is where the request goes; null for an empty one.
  std::uint8_t* Request() const noexcept { return requestSize_ != 0 ? request_.Get() : nullptr; }
  // Reply is where the handler writes; null only when there is no room at
  // all (the shared buffer still has room when only the request is empty).
  std::uint8_t* Reply() const noexcept { return separate_ ? reply_.Get() : request_.Get(); }

 private:
  bool separate_ = false;
  DWORD requestSize_ = 0;
  DWORD replyCapacity_ = 0;
  ByteBuffer request_;  // the shared buffer in the shared mode
  ByteBuffer reply_;    // separate mode only
};

}  // namespace

bool Invoke(Channel& channel, const CipherContext* cipher, PSECURITY_DESCRIPTOR privateSecurity,
            void* handlerContext, InvokeHandler handler, const Stops& stops) noexcept {
  const HANDLE pipe = channel.pipe.Get();
  const HANDLE event = channel.completionEvent.Get();

  MessageHeader header;
  DWORD moved = 0;
  if (!ReadPipe(pipe, &header, sizeof header, event, stops, &moved)) {
    // Only a short read took bytes of a request; a read that was cancelled
    // or broken (the usual way a server stops waiting), or that met a
    // zero-length message (13 all the same), took none.
    channel.outOfStep = moved != 0;
    return false;
  }
  // A request has been taken: every return until its reply is wholly sent
  // leaves the connection out of step, because its client is still waiting
  // for that reply, or still sending the rest of the request.
  channel.outOfStep = true;
  // Sizes are checked before anything is allocated for them.
  if (!IsValidRequestHeader(header)) return Fail(ERROR_INVALID_DATA);
  const FrameCheck check(header);
  const DWORD requestSize = header.requestSize;
  const DWORD replyCapacity = header.replyCapacity;
  RequestBuffers buffers;
  if (!buffers.Allocate(header, cipher != nullptr)) return Fail(ERROR_OUTOFMEMORY);

  std::uint8_t* const request = buffers.Request();
  if (requestSize != 0 && !ReadPipe(pipe, request, requestSize, event, stops)) {
    return false;
  }
  // Decrypted in the request buffer, in both buffer modes.
  DWORD status = OpenPayload(header, check, cipher, request, requestSize);

  // A damaged request gets no access check: its code cannot be trusted.
  if (status != ERROR_CRC) {
    if (const DWORD desired = DesiredAccessOf(header.code); desired != 0) {
      bool granted = false;
      if (!CheckClientAccess(pipe, privateSecurity, desired, granted)) {
        return false;
      }
      if (!granted) status = ERROR_ACCESS_DENIED;
    }
  }

  std::uint8_t* const reply = buffers.Reply();
  DWORD replySize = 0;
  if (status == ERROR_SUCCESS) {
    status = handler(handlerContext, header.code, request, requestSize, reply, replyCapacity,
                     &replySize);
  }
  if (replySize > replyCapacity) return Fail(ERROR_BUFFER_OVERFLOW);
  // A refusal never carries a payload: the client reads none after it.
  if (status != ERROR_SUCCESS) replySize = 0;

  header.status = status;
  header.replySize = replySize;
  // Encrypted in place.
  SealPayload(header, cipher, reply, replySize, reply);

  if (!WritePipe(pipe, &header, sizeof header, event, stops)) return false;
  if (replySize != 0 && !WritePipe(pipe, reply, replySize, event, stops)) return false;
  channel.outOfStep = false;
  return true;
}

}  // namespace ryipc
