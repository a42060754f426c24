// privacy.cpp — attaching and removing a connection end's key schedule.
#include "crypto/privacy.h"

#include <new>

#include "core/client_connection.h"
#include "crypto/aes.h"

namespace ryipc {

bool SetClientPrivacy(ClientConnection& connection, const BYTE* key) noexcept {
  connection.cipher.reset();
  if (key == nullptr) return true;
  CipherPtr context(new (std::nothrow) CipherContext);
  if (!context) {
    ::SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  context->rounds = AesSetEncryptKey(context->roundKeys, key, 128);
  connection.cipher = std::move(context);
  return true;
}

}  // namespace ryipc
