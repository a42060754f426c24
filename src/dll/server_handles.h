// server_handles.h — a server from its creation to the close of its handle,
// as the exports see it: the set of live servers is kept here, and each
// accepted client is registered here.
#ifndef RYIPC_SRC_DLL_SERVER_HANDLES_H_
#define RYIPC_SRC_DLL_SERVER_HANDLES_H_

#include <windows.h>

#include "pipe/server_endpoint.h"
#include "ryipc.h"

namespace ryipc {

// CreateServer makes a server (CreateServerEndpoint) and enters it in
// LiveServers(). Returns the record, held once by the caller, or null with
// the last error set: the creation's code, or ERROR_UNIDENTIFIED_ERROR when
// the set cannot grow. Nothing is left behind on failure.
template <typename CharT>
ServerEndpoint* CreateServer(const CharT* pipeName, PSECURITY_DESCRIPTOR creatorDescriptor,
                             DWORD pipeAccessFlags) noexcept;

// WaitForConnect accepts the next client of `server` (AcceptClient) and
// registers it as a server-side connection holding a reference on `server`.
// Returns the connection's handle, or 0 with the last error set:
//   ERROR_INVALID_HANDLE        `server` is not in LiveServers(): closed,
//                               or never made by CreateServer; the record
//                               is not read
//   ERROR_OUTOFMEMORY,
//   ERROR_NO_MORE_USER_HANDLES  the connection could not be recorded; the
//                               client's pipe is closed, the new instance
//                               listens
//   otherwise AcceptClient's code.
ClientHandle WaitForConnect(ServerEndpoint& server, HANDLE cancelEvent) noexcept;

// CloseServer closes the listening instance and the factory and drops the
// caller's hold; connections accepted earlier keep the record alive.
// Returns false with ERROR_INVALID_HANDLE, touching nothing, for a record
// that LiveServers() does not hold: one closed already (gone or still held
// by connections) or never made by CreateServer.
bool CloseServer(ServerEndpoint& server) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_SERVER_HANDLES_H_
