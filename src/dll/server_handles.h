// server_handles.h — a server from its creation to the close of its handle,
// as the exports see it: the table of open servers is kept here, and each
// accepted client is registered here.
#ifndef RYIPC_SRC_DLL_SERVER_HANDLES_H_
#define RYIPC_SRC_DLL_SERVER_HANDLES_H_

#include <windows.h>

#include <cstdint>

#include "ryipc.h"

namespace ryipc {

// A ServerHandle is the value of its entry in Servers(): a slot index and
// the slot's generation, so a closed value is refused even once the slot,
// or the record's memory, serves another server.
ServerHandle ToServerHandle(std::uint32_t value) noexcept;
// ToServerValue is 0, never issued, for a value with bits above the 32 that
// ToServerHandle fills.
std::uint32_t ToServerValue(ServerHandle server) noexcept;

// CreateServer makes a server (CreateServerEndpoint) and enters it in
// Servers(). Returns its value, or 0 with the last error set: the
// creation's code, or the table's (ERROR_OUTOFMEMORY,
// ERROR_NO_MORE_USER_HANDLES). Nothing is left behind on failure.
template <typename CharT>
std::uint32_t CreateServer(const CharT* pipeName, PSECURITY_DESCRIPTOR creatorDescriptor,
                           DWORD pipeAccessFlags) noexcept;

// WaitForConnect accepts the next client of the server `value` names
// (AcceptClient) and registers it as a server-side connection holding a
// reference on the server. One wait at a time: a second one waits for its
// turn. Returns the connection's handle, or 0 with the last error set:
//   ERROR_INVALID_HANDLE        not an open server, or closed while the
//                               call waited
//   ERROR_OPERATION_ABORTED     `cancelEvent` ended the wait
//   ERROR_OUTOFMEMORY,
//   ERROR_NO_MORE_USER_HANDLES  the connection could not be recorded; the
//                               client's pipe is closed, the new instance
//                               listens
//   otherwise AcceptClient's code.
ClientHandle WaitForConnect(std::uint32_t value, HANDLE cancelEvent) noexcept;

// CloseServer takes the server out of Servers(), ends a wait for a client
// running on it, then closes the listening instance and the factory and
// drops the handle's hold; connections accepted earlier keep the record
// alive. Returns false with ERROR_INVALID_HANDLE, touching nothing, for a
// value that is not an open server.
bool CloseServer(std::uint32_t value) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_SERVER_HANDLES_H_
