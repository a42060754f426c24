// client_connection.cpp — the registration of a new connection.
#include "core/client_connection.h"

#include <new>

#include "core/registry.h"

namespace ryipc {

ClientHandle RegisterConnection(ScopedHandle pipe, ServerEndpoint* owningServer) noexcept {
  std::unique_ptr<ClientConnection> record(new (std::nothrow) ClientConnection());
  if (!record) return Fail<ClientHandle>(ERROR_OUTOFMEMORY);  // `pipe` closes, keeping the code
  record->pipe = std::move(pipe);
  record->owningServer = owningServer;
  const ClientHandle handle = Registry().Insert(record.get());
  // Insert set the code; the record closes the pipe and, unregistered,
  // holds no reference on the server.
  if (handle == 0) return 0;
  record.release();  // now owned by its registry slot
  return handle;
}

}  // namespace ryipc
