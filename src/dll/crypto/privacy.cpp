// privacy.cpp — attaching and removing a connection end's key schedule.
#include "crypto/privacy.h"

#include <new>

#include "core/client_connection.h"
#include "crypto/cipher_context.h"

namespace ryipc {

bool SetClientPrivacy(ClientConnection& connection, const BYTE* key) noexcept {
  connection.cipher.reset();
  if (key == nullptr) return true;
  CipherPtr context(new (std::nothrow) CipherContext);
  if (!context) {
    ::SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  // The implementation (AES-NI or the tables) is chosen here, once per key.
  SetCipherKey(*context, key);
  connection.cipher = std::move(context);
  return true;
}

}  // namespace ryipc
