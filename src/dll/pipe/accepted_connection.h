// accepted_connection.h — recording a pipe instance that a server has just
// accepted as a server-side connection.
#ifndef RYIPC_SRC_DLL_PIPE_ACCEPTED_CONNECTION_H_
#define RYIPC_SRC_DLL_PIPE_ACCEPTED_CONNECTION_H_

#include <windows.h>

#include <memory>
#include <new>
#include <utility>

#include "core/client_connection.h"
#include "core/scoped.h"
#include "pipe/server_endpoint.h"
#include "ryipc.h"

namespace ryipc {

// RegisterAccepted makes `pipe` a connection of `server` in `registry` and
// returns its handle, or 0 with the last error set: ERROR_OUTOFMEMORY when
// the record cannot be allocated, else Insert's code. On failure the pipe
// is closed (the client sees it broken) and the server holds exactly as
// many references as before.
//
// The record holds its reference on the server before Insert makes it
// reachable: from that moment any thread may close the handle (handle
// values are easy to guess), and that close drops the record's reference.
// Taken only afterwards, the reference could be dropped before it existed
// and free a server that is still in use. A failed Insert leaves the
// record to its destructor, which drops the reference again.
//
// The registry is a parameter so that tests can watch what Insert sees.
template <typename Registry>
ClientHandle RegisterAccepted(Registry& registry, ServerEndpoint& server,
                              ScopedHandle pipe) noexcept {
  std::unique_ptr<ClientConnection> record(new (std::nothrow) ClientConnection());
  if (!record) {
    ::SetLastError(ERROR_OUTOFMEMORY);
    return 0;  // `pipe` closes the client's end, keeping the code
  }
  record->pipe = std::move(pipe);
  AddServerReference(&server);
  record->owningServer = &server;
  const ClientHandle handle = registry.Insert(record.get());
  if (handle == 0) return 0;  // the record closes the pipe and drops the reference
  record.release();           // now owned by its registry slot
  return handle;
}

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_ACCEPTED_CONNECTION_H_
