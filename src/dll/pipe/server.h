// server.h — creating and closing a server.
#ifndef RYIPC_SRC_DLL_PIPE_SERVER_H_
#define RYIPC_SRC_DLL_PIPE_SERVER_H_

#include <windows.h>

#include "pipe/server_endpoint.h"

namespace ryipc {

// CreateServerEndpoint builds a server on "\\.\pipe\<pipeName>": its close
// event, its pipe factory (with the DACL that `pipeAccessFlags` selects), its private
// security made from `creatorDescriptor` (null: the default descriptor;
// only read) and its first listening instance, so clients can open the pipe
// at once.
// Returns the record, held once for its handle, or null with the last error
// set: the failing system call's code, or ERROR_UNIDENTIFIED_ERROR for any
// other failure. Nothing is left behind on failure.
template <typename CharT>
ServerEndpoint* CreateServerEndpoint(const CharT* pipeName, PSECURITY_DESCRIPTOR creatorDescriptor,
                                     DWORD pipeAccessFlags) noexcept;

// CloseListening closes the listening instance and the factory, so that
// no client can connect any more. Keeps the last error.
void CloseListening(ServerEndpoint& server) noexcept;

// ReleaseHandleHold gives up what the server's handle holds: the listening
// instance and the factory at once, and its reference on the record, which
// goes when no accepted connection holds it any more. Keeps the last error.
void ReleaseHandleHold(ServerEndpoint* server) noexcept;

// kFileGenericMapping maps the generic rights of a descriptor to file
// rights; the access check of requests uses the same mapping.
extern const GENERIC_MAPPING kFileGenericMapping;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_SERVER_H_
