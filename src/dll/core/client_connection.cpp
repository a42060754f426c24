// client_connection.cpp — closing a connection.
#include "core/client_connection.h"

#include <memory>

#include "core/registry.h"
#include "pipe/server_endpoint.h"

namespace ryipc {

ClientConnection::~ClientConnection() {
  pipe.Reset();
  cipher.reset();
  if (owningServer != nullptr) ReleaseServerReference(owningServer);
}

bool CloseClient(ClientHandle client) noexcept {
  std::unique_ptr<ClientConnection> record(Registry().Remove(client));
  if (!record) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;  // the record's destructor releases what it holds
}

}  // namespace ryipc
