// accept.h — accepting the next client of a server.
#ifndef RYIPC_SRC_DLL_PIPE_ACCEPT_H_
#define RYIPC_SRC_DLL_PIPE_ACCEPT_H_

#include <windows.h>

#include "pipe/server_endpoint.h"
#include "ryipc.h"

namespace ryipc {

// WaitForConnect waits until a client has connected to the server's
// listening instance, or `cancelEvent` (optional) is signalled, puts a fresh
// instance in its place and registers the connected one as a server-side
// connection holding a reference on `server`; the event of the wait becomes
// the connection's completion event.
// Returns the connection's handle, or 0 with the last error set:
//   ERROR_INVALID_HANDLE        `server` is not in LiveServers(): closed,
//                               or never made by CreateServer
//   ERROR_OPERATION_ABORTED     cancelled; the server listens on as before
//   the pipe creation's code    no new instance; the client was dropped and
//                               the old instance listens again
//   ERROR_OUTOFMEMORY,
//   ERROR_NO_MORE_USER_HANDLES  the connection could not be recorded; the
//                               client's pipe is closed, the new instance
//                               listens
//   otherwise the system's code of the connect.
ClientHandle WaitForConnect(ServerEndpoint& server, HANDLE cancelEvent) noexcept;

// DropDepartedClient disconnects the instance `pipe`, whose client closed
// before it was connected, so that it can listen again, and resets `event`
// for the next connect. Returns false with DisconnectNamedPipe's code when
// that fails, and with ERROR_OPERATION_ABORTED when `cancelEvent`
// (optional) is signalled.
bool DropDepartedClient(HANDLE pipe, HANDLE event, HANDLE cancelEvent) noexcept;

// RegisterAccepted makes the accepted instance `pipe`, with the completion
// event of its transfers, a connection of `server` and returns its handle,
// holding one reference on the server; or 0 with the last error set
// (ERROR_OUTOFMEMORY, ERROR_NO_MORE_USER_HANDLES), both handles closed and
// the server's references as they were.
ClientHandle RegisterAccepted(ServerEndpoint& server, ScopedHandle pipe,
                              ScopedHandle completionEvent) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_ACCEPT_H_
