// dispatch.h — serving one request on a server-side connection.
#ifndef RYIPC_SRC_DLL_PROTOCOL_DISPATCH_H_
#define RYIPC_SRC_DLL_PROTOCOL_DISPATCH_H_

#include <windows.h>

#include "pipe/transfer.h"
#include "protocol/channel.h"
#include "ryipc.h"

namespace ryipc {

struct CipherContext;

// Invoke reads one request from `channel` (the server's end), opens it with
// `cipher` (null: privacy off), checks it, runs the access check its code
// asks for against `privateSecurity` (the server's), calls `handler` and
// sends the reply. A damaged (ERROR_CRC), wrongly keyed (ERROR_NO_USER_SESSION_KEY)
// or refused (ERROR_ACCESS_DENIED) request is answered with that status
// instead of calling the handler, and still counts as served.
// Returns true when a reply was sent; false with the last error set, and no
// reply sent unless a reply write failed: a transfer's code,
// ERROR_INVALID_DATA for a malformed header, ERROR_BUFFER_OVERFLOW when the
// handler reported more than the client's capacity, ERROR_OUTOFMEMORY when
// the buffers cannot be allocated, or the code of a check that could not
// run.
// A failure after any byte of a request was read, and before its whole
// reply was sent, sets channel.outOfStep; a wait for a request that ends
// with nothing read leaves it clear: cancelled, broken, or ended by a
// zero-length message (ERROR_INVALID_DATA), after which the next Invoke
// reads the request that follows.
bool Invoke(Channel& channel, const CipherContext* cipher, PSECURITY_DESCRIPTOR privateSecurity,
            void* handlerContext, InvokeHandler handler, const Stops& stops) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PROTOCOL_DISPATCH_H_
