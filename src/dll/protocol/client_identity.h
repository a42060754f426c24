// client_identity.h — who is at the other end of a server's pipe: the
// client's process and session, and its user where the pipe lets the
// server impersonate it.
#ifndef RYIPC_SRC_DLL_PROTOCOL_CLIENT_IDENTITY_H_
#define RYIPC_SRC_DLL_PROTOCOL_CLIENT_IDENTITY_H_

#include <windows.h>

#include "ryipc.h"

namespace ryipc {

// ClearClientIdentity zeroes every field of `identity` but its size.
void ClearClientIdentity(RyIpcClientIdentity& identity) noexcept;

// ReadClientIdentity fills `identity` for the client of the server end
// `pipe`: its process and session ids and, when the client can be
// impersonated and its token read, its user's SID with RYIPC_IDENTITY_USER.
// Not learning the user is no failure: the flag stays clear. The thread
// has its own identity back before this returns (ClientImpersonation).
// Returns false, with the fields cleared and the last error set, when
// GetNamedPipeClientProcessId or GetNamedPipeClientSessionId fails.
bool ReadClientIdentity(HANDLE pipe, RyIpcClientIdentity& identity) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PROTOCOL_CLIENT_IDENTITY_H_
