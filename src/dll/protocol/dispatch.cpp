// dispatch.cpp — one request in, one reply out, on the server's thread.
#include "protocol/dispatch.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "core/client_connection.h"
#include "core/last_error.h"
#include "core/scoped.h"
#include "pipe/server_endpoint.h"
#include "pipe/transfer.h"
#include "protocol/access_check.h"
#include "protocol/frame.h"
#include "protocol/payload.h"

namespace ryipc {
namespace {

// RequestBuffers holds a request and the room for its reply, zero-filled.
// Without RYIPC_CODE_SEPARATE_BUFFERS both share one buffer, so a handler
// can answer in place.
class RequestBuffers {
 public:
  // Allocate returns false when memory is short.
  bool Allocate(const MessageHeader& request) noexcept {
    requestSize_ = request.requestSize;
    replyCapacity_ = request.replyCapacity;
    separate_ = (request.code & RYIPC_CODE_SEPARATE_BUFFERS) != 0;
    if (separate_) {
      request_.reset(new (std::nothrow) std::uint8_t[requestSize_]());
      reply_.reset(new (std::nothrow) std::uint8_t[replyCapacity_]());
      return request_ && reply_;
    }
    request_.reset(new (std::nothrow) std::uint8_t[std::max(requestSize_, replyCapacity_)]());
    return request_ != nullptr;
  }
  // Request is where the request goes; null for an empty one.
  std::uint8_t* Request() const noexcept { return requestSize_ != 0 ? request_.get() : nullptr; }
  // Reply is where the handler writes; null only when there is no room at
  // all (the shared buffer still has room when only the request is empty).
  std::uint8_t* Reply() const noexcept {
    if (separate_) return replyCapacity_ != 0 ? reply_.get() : nullptr;
    return requestSize_ != 0 || replyCapacity_ != 0 ? request_.get() : nullptr;
  }

 private:
  bool separate_ = false;
  DWORD requestSize_ = 0;
  DWORD replyCapacity_ = 0;
  std::unique_ptr<std::uint8_t[]> request_;
  std::unique_ptr<std::uint8_t[]> reply_;  // separate mode only
};

}  // namespace

bool Invoke(ClientConnection& connection, void* handlerContext, InvokeHandler handler,
            HANDLE cancelEvent) noexcept {
  const ScopedHandle event(CreateCompletionEvent());
  if (!event.IsValid()) return false;
  const HANDLE pipe = connection.pipe.Get();
  const CipherContext* const cipher = connection.cipher.get();

  MessageHeader header;
  if (!ReadPipe(pipe, &header, sizeof header, event.Get(), cancelEvent)) {
    // Only a short read took bytes of a request; a read that was cancelled
    // or broken took none (the usual way a server stops waiting).
    connection.outOfStep = ::GetLastError() == ERROR_INVALID_DATA;
    return false;
  }
  // A request has been taken: every return until its reply is wholly sent
  // leaves the connection out of step, because its client is still waiting
  // for that reply, or still sending the rest of the request.
  connection.outOfStep = true;
  // Sizes are checked before anything is allocated for them.
  if (!IsValidRequestHeader(header)) return Fail(ERROR_INVALID_DATA);
  const FrameCheck check(header);
  const DWORD requestSize = header.requestSize;
  const DWORD replyCapacity = header.replyCapacity;
  RequestBuffers buffers;
  if (!buffers.Allocate(header)) return Fail(ERROR_OUTOFMEMORY);

  std::uint8_t* const request = buffers.Request();
  if (requestSize != 0 && !ReadPipe(pipe, request, requestSize, event.Get(), cancelEvent)) {
    return false;
  }
  // Decrypted in the request buffer, in both buffer modes.
  DWORD status = OpenPayload(header, check, cipher, request, requestSize);

  // A damaged request gets no access check: its code cannot be trusted.
  if (status != ERROR_CRC) {
    if (const DWORD desired = DesiredAccessOf(header.code); desired != 0) {
      bool granted = false;
      if (!CheckClientAccess(pipe, connection.owningServer->privateSecurity.get(), desired,
                             granted)) {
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

  if (!WritePipe(pipe, &header, sizeof header, event.Get(), cancelEvent)) return false;
  if (replySize != 0 && !WritePipe(pipe, reply, replySize, event.Get(), cancelEvent)) return false;
  connection.outOfStep = false;
  return true;
}

}  // namespace ryipc
