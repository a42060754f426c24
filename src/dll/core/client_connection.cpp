// client_connection.cpp — the registration of a new connection.
#include "core/client_connection.h"

#include <new>

#include "core/registry.h"

namespace ryipc {

ClientHandle RegisterConnection(ScopedHandle pipe, ScopedHandle completionEvent,
                                ServerEndpoint* owningServer) noexcept {
  std::unique_ptr<ClientConnection> record(new (std::nothrow) ClientConnection());
  // Both handles close, keeping the code.
  if (!record) return Fail<ClientHandle>(ERROR_OUTOFMEMORY);
  record->pipe = std::move(pipe);
  record->completionEvent = std::move(completionEvent);
  record->owningServer = owningServer;
  const ClientHandle handle = Registry().Insert(record.get());
  // Insert set the code; the record closes its handles and, unregistered,
  // holds no reference on the server.
  if (handle == 0) return 0;
  record.release();  // now owned by its registry slot
  return handle;
}

}  // namespace ryipc
