// call.h — the client's request and the wait for its reply.
#ifndef RYIPC_SRC_DLL_PROTOCOL_CALL_H_
#define RYIPC_SRC_DLL_PROTOCOL_CALL_H_

#include <windows.h>

#include "pipe/transfer.h"
#include "protocol/channel.h"

namespace ryipc {

struct CipherContext;

// Call sends one request on `channel` and reads its reply into `reply`,
// sealed and opened with `cipher` (null: privacy off).
// The arguments have passed the export's checks: sizes within 65536, a
// buffer wherever a size is not 0. `replySize` (optional) is 0 on entry and
// receives the reply length on success only.
// Returns true on success; false with the last error set: a transfer's code
// (ERROR_OPERATION_ABORTED after one of `stops`), the server's non-zero
// status, ERROR_INVALID_DATA, ERROR_CRC, ERROR_NO_USER_SESSION_KEY, or
// ERROR_OUTOFMEMORY when the encrypted request cannot be staged.
// A failure after the request may have begun to go out, and before the
// whole reply was read, sets channel.outOfStep; a status reply that
// announces no payload, and a reply refused after its payload was read,
// leave it clear. A status reply whose size word is not 0 sets it: its
// payload, never read, would pass for the next call's reply.
bool Call(Channel& channel, const CipherContext* cipher, DWORD code, const void* request,
          DWORD requestSize, void* reply, DWORD replyCapacity, DWORD* replySize,
          const Stops& stops) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PROTOCOL_CALL_H_
