// server.h — creating and closing a server.
#ifndef RYIPC_SRC_DLL_PIPE_SERVER_H_
#define RYIPC_SRC_DLL_PIPE_SERVER_H_

#include <windows.h>

#include "pipe/server_endpoint.h"

namespace ryipc {

// CreateServer builds a server on "\\.\pipe\<pipeName>": its pipe factory
// (with the DACL that `pipeAccessFlags` selects), its private security made
// from `creatorDescriptor` (null: the default descriptor; only read) and
// its first listening instance, so clients can open the pipe at once.
// Returns the record, held once by the caller and entered in
// LiveServers(), or null with the last error set: the failing system call's code, or ERROR_UNIDENTIFIED_ERROR for any
// other failure. Nothing is left behind on failure.
template <typename CharT>
ServerEndpoint* CreateServer(const CharT* pipeName, PSECURITY_DESCRIPTOR creatorDescriptor,
                             DWORD pipeAccessFlags) noexcept;

// CloseServer closes the listening instance and the factory and drops the
// caller's hold; connections accepted earlier keep the record alive.
// Returns false with ERROR_INVALID_HANDLE, touching nothing, for a record
// that LiveServers() does not hold: one closed already (gone or still held
// by connections) or never made by CreateServer.
bool CloseServer(ServerEndpoint& server) noexcept;

// kFileGenericMapping maps the generic rights of a descriptor to file
// rights; the access check of requests uses the same mapping.
extern const GENERIC_MAPPING kFileGenericMapping;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_SERVER_H_
