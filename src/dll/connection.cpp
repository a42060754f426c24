// connection.cpp — setting a connection's key and closing it.
#include "connection.h"

#include <memory>
#include <new>

#include "core/last_error.h"
#include "core/registry.h"
#include "crypto/cipher_context.h"
#include "pipe/server_endpoint.h"

namespace ryipc {

bool SetClientPrivacy(ClientConnection& connection, const BYTE* key) noexcept {
  connection.cipher.reset();
  if (key == nullptr) return true;
  CipherPtr context(new (std::nothrow) CipherContext);
  if (!context) return Fail(ERROR_OUTOFMEMORY);
  // The implementation (AES-NI or the tables) is chosen here, once per key.
  SetCipherKey(*context, key);
  connection.cipher = std::move(context);
  return true;
}

bool CloseClient(ClientHandle client) noexcept {
  std::unique_ptr<ClientConnection> record(Registry().Remove(client));
  if (!record) return Fail(ERROR_INVALID_HANDLE);
  record->pipe.Reset();
  record->cipher.reset();
  if (record->owningServer != nullptr) ReleaseServerReference(record->owningServer);
  return true;  // and the record itself goes
}

}  // namespace ryipc
