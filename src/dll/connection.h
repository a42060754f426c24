// connection.h — what happens to a registered connection as a whole: its
// key is set or removed, and it is closed. Here the pipe, the key schedule
// and the accepting server are all known.
#ifndef RYIPC_SRC_DLL_CONNECTION_H_
#define RYIPC_SRC_DLL_CONNECTION_H_

#include <windows.h>

#include "core/client_connection.h"
#include "ryipc.h"

namespace ryipc {

// SetClientPrivacy gives `connection` the AES-128 schedule of the 16 bytes
// at `key` (read now, not kept), or removes its schedule for a null key. The
// old schedule, if any, is wiped and freed first. Returns false with
// ERROR_OUTOFMEMORY when the new schedule cannot be allocated; privacy is
// then off.
bool SetClientPrivacy(ClientConnection& connection, const BYTE* key) noexcept;

// CloseClient removes `client` from the registry and tears its record down:
// the pipe is closed (no flush, no disconnect), the key schedule wiped and
// freed, the reference on owningServer dropped, then the record freed with
// its completion event.
// Returns false with ERROR_INVALID_HANDLE when the handle is not registered.
bool CloseClient(ClientHandle client) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CONNECTION_H_
