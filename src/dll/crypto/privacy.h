// privacy.h — switching payload encryption on and off for one connection end.
#ifndef RYIPC_SRC_DLL_CRYPTO_PRIVACY_H_
#define RYIPC_SRC_DLL_CRYPTO_PRIVACY_H_

#include <windows.h>

namespace ryipc {

struct ClientConnection;

// SetClientPrivacy gives `connection` the AES-128 schedule of the 16 bytes
// at `key` (read now, not kept), or removes its schedule for a null key. The
// old schedule, if any, is wiped and freed first. Returns false with
// ERROR_OUTOFMEMORY when the new schedule cannot be allocated; privacy is
// then off.
bool SetClientPrivacy(ClientConnection& connection, const BYTE* key) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CRYPTO_PRIVACY_H_
