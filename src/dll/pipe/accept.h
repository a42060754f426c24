// accept.h — accepting the next client of a server.
#ifndef RYIPC_SRC_DLL_PIPE_ACCEPT_H_
#define RYIPC_SRC_DLL_PIPE_ACCEPT_H_

#include <windows.h>

#include "pipe/opened_pipe.h"
#include "pipe/server_endpoint.h"
#include "pipe/transfer.h"

namespace ryipc {

// AcceptClient waits until a client has connected to the server's
// listening instance, or one of `stops` is signalled, and puts a
// fresh instance in its place. It hands up the connected instance with the
// event of the wait, which becomes the completion event of its transfers.
// Returns an empty OpenedPipe with the last error set on failure:
//   ERROR_OPERATION_ABORTED     cancelled; the server listens on as before
//   the pipe creation's code    no new instance; the client was dropped and
//                               the old instance listens again
//   otherwise the system's code of the event or of the connect.
// `server` must be open (its handle not closed).
OpenedPipe AcceptClient(ServerEndpoint& server, const Stops& stops) noexcept;

// DropDepartedClient disconnects the instance `pipe`, whose client closed
// before it was connected, so that it can listen again, and resets `event`
// for the next connect. Returns false with DisconnectNamedPipe's code when
// that fails, and with ERROR_OPERATION_ABORTED when one of `stops` is
// signalled.
bool DropDepartedClient(HANDLE pipe, HANDLE event, const Stops& stops) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_ACCEPT_H_
