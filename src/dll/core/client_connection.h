// client_connection.h — the record of one open connection, either side, and
// its registration.
#ifndef RYIPC_SRC_DLL_CORE_CLIENT_CONNECTION_H_
#define RYIPC_SRC_DLL_CORE_CLIENT_CONNECTION_H_

#include <memory>

#include "core/scoped.h"
#include "ryipc.h"

namespace ryipc {

// The record owns a key schedule and holds a server that the layers above
// define; here they are known by name only.
struct CipherContext;   // crypto/cipher_context.h
struct ServerEndpoint;  // pipe/server_endpoint.h

// CipherContextDeleter wipes and frees a key schedule: every field of it is
// as secret as the key it came from. Defined with the schedule
// (crypto/cipher_context.cpp).
struct CipherContextDeleter {
  void operator()(CipherContext* context) const noexcept;
};

// CipherPtr owns a connection's key schedule; null while privacy is off.
using CipherPtr = std::unique_ptr<CipherContext, CipherContextDeleter>;

// ClientConnection is owned by its registry slot from registration until
// RyIpcCloseClient, whose teardown (connection.h, above the pipe, the cipher
// and the server) closes the pipe, frees the schedule and drops the
// reference on owningServer, in that order. Destroying a record by itself
// closes the pipe and the event and frees the schedule but leaves
// owningServer alone.
struct ClientConnection {
  ClientConnection() noexcept = default;
  explicit ClientConnection(HANDLE pipeHandle, ServerEndpoint* server = nullptr) noexcept
      : pipe(pipeHandle), owningServer(server) {}
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  ScopedHandle pipe;  // opened for overlapped I/O
  // The manual-reset event of every transfer on `pipe`, made with the
  // connection and closed with it. One call at a time per connection, so no
  // two transfers share it.
  ScopedHandle completionEvent;
  CipherPtr cipher;  // null while privacy is off
  // The accepting server, holding one reference once registered; null marks
  // a client-side connection.
  ServerEndpoint* owningServer = nullptr;
  // Set while an exchange is begun and not ended: from the first byte of a
  // request that may have moved until its reply has been wholly read (the
  // client) or sent (the server). Frames carry no request id, so once an
  // exchange stops half-way the next one would meet the rest of this one;
  // the exports refuse such a connection with ERROR_BAD_PIPE until it is
  // closed.
  bool outOfStep = false;
};

// RegisterConnection makes a record of the connected `pipe` and its
// `completionEvent`, which it takes over whatever happens, and registers it
// with `owningServer` (null for a client-side connection; the caller adds
// the server's reference only after success). Returns the new handle, or 0
// with the last error set (ERROR_OUTOFMEMORY, ERROR_NO_MORE_USER_HANDLES)
// and both handles closed.
ClientHandle RegisterConnection(ScopedHandle pipe, ScopedHandle completionEvent,
                                ServerEndpoint* owningServer) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_CLIENT_CONNECTION_H_
