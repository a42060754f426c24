// client_connection.h — the record of one open connection, either side.
#ifndef RYIPC_SRC_DLL_CORE_CLIENT_CONNECTION_H_
#define RYIPC_SRC_DLL_CORE_CLIENT_CONNECTION_H_

#include "core/scoped.h"
#include "crypto/cipher_context.h"
#include "ryipc.h"

namespace ryipc {

struct ServerEndpoint;

// ClientConnection is owned by its registry slot from registration until
// RyIpcCloseClient. It owns its pipe (opened for overlapped I/O) and its key
// schedule, and a server-side record holds one reference on the server that
// accepted it.
struct ClientConnection {
  ClientConnection() noexcept = default;
  explicit ClientConnection(HANDLE pipeHandle, ServerEndpoint* server = nullptr) noexcept
      : pipe(pipeHandle), owningServer(server) {}
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;
  // Closes the pipe (no flush, no disconnect), wipes and frees the key
  // schedule, then drops the reference on owningServer, in that order.
  ~ClientConnection();

  ScopedHandle pipe;
  CipherPtr cipher;  // null while privacy is off
  // The accepting server, holding one reference; null marks a client-side
  // connection.
  ServerEndpoint* owningServer = nullptr;
};

// CloseClient removes `client` from the registry and destroys its record.
// Returns false with ERROR_INVALID_HANDLE when the handle is not registered.
bool CloseClient(ClientHandle client) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_CLIENT_CONNECTION_H_
