// connection.h — the record of one open connection, either side: the
// channel its exchanges run on, its key schedule and, on the server side,
// its hold on the accepting server. Here, above the protocol, the pipe, the
// cipher and the server, all of it is known, so the record owns its parts
// outright and its destructor is its whole teardown.
#ifndef RYIPC_SRC_DLL_CONNECTION_H_
#define RYIPC_SRC_DLL_CONNECTION_H_

#include <windows.h>

#include "crypto/cipher_context.h"
#include "pipe/opened_pipe.h"
#include "pipe/server_endpoint.h"
#include "protocol/channel.h"
#include "ryipc.h"

namespace ryipc {

// Connection is owned by its registry slot from registration until
// RyIpcCloseClient takes it out and destroys it. However it is destroyed,
// registered or not, its members go in the reverse of their order here: the
// pipe and its event close, the key schedule is wiped and freed, and the
// reference on the server is dropped, which may free the server.
struct Connection {
  explicit Connection(OpenedPipe opened, ServerReference owningServer = {}) noexcept
      : server(std::move(owningServer)), channel(std::move(opened)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The accepting server, held while the record lives; empty marks a
  // client-side connection.
  ServerReference server;
  CipherPtr cipher;  // null while privacy is off
  Channel channel;
};

// RegisterConnection makes a record of `opened` holding `owningServer`
// (empty for a client-side connection) and registers it. Both are taken
// over whatever happens: the caller makes the server reference before this
// call, so the record holds the server from the moment another thread could
// find it (handle values are easy to guess) and close it.
// Returns the new handle, or 0 with the last error set (ERROR_OUTOFMEMORY,
// ERROR_NO_MORE_USER_HANDLES); the pipe and its event are then closed and
// the reference dropped.
ClientHandle RegisterConnection(OpenedPipe opened, ServerReference owningServer) noexcept;

// Connect opens the client end of a server's pipe (OpenClientPipe) and
// registers it as a client-side connection. Returns its handle, or 0 with
// the last error set: OpenClientPipe's code, or RegisterConnection's.
template <typename CharT>
ClientHandle Connect(const CharT* serverName, const CharT* pipeName, DWORD timeout) noexcept;

// SetClientPrivacy gives `connection` the AES-128 schedule of the 16 bytes
// at `key` (read now, not kept), or removes its schedule for a null key. The
// old schedule, if any, is wiped and freed first. Returns false with
// ERROR_OUTOFMEMORY when the new schedule cannot be allocated; privacy is
// then off.
bool SetClientPrivacy(Connection& connection, const BYTE* key) noexcept;

// CloseClient takes `client` out of the registry and destroys its record.
// Returns false with ERROR_INVALID_HANDLE when the handle is not registered.
bool CloseClient(ClientHandle client) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CONNECTION_H_
