// connection.h — the record of one open connection, either side: the
// channel its exchanges run on, its key schedule and, on the server side,
// its hold on the accepting server. Here, above the protocol, the pipe, the
// cipher and the server, all of it is known, so the record owns its parts
// outright and its destructor is its whole teardown.
#ifndef RYIPC_SRC_DLL_CONNECTION_H_
#define RYIPC_SRC_DLL_CONNECTION_H_

#include <windows.h>

#include <utility>

#include "core/turn.h"
#include "crypto/cipher_context.h"
#include "pipe/opened_pipe.h"
#include "pipe/server_endpoint.h"
#include "pipe/transfer.h"
#include "protocol/channel.h"
#include "ryipc.h"

namespace ryipc {

// Connection is shared by its registry slot, from registration until
// RyIpcCloseClient takes it out, and by every export that runs on it at
// the moment; the last of them destroys it. However it is destroyed,
// registered or not, its members go in the reverse of their order here: the
// pipe and its event close, the key schedule is wiped and freed, and the
// reference on the server is dropped, which may free the server.
struct Connection {
  Connection(OpenedPipe opened, ScopedHandle closeEvent, ServerReference owningServer = {}) noexcept
      : closed(std::move(closeEvent)),
        server(std::move(owningServer)),
        channel(std::move(opened)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Uses of the record (ConnectionUse); changed only with interlocked
  // operations.
  volatile LONG uses = 1;
  // Manual-reset; set by the close, which ends at once whatever waits on
  // the connection.
  ScopedHandle closed;
  // 1 from the close on; an export that gets the turn after it looks here.
  volatile LONG closing = 0;
  // One exchange, or key change, at a time.
  Turn turn;
  // The accepting server, held while the record lives; empty marks a
  // client-side connection.
  ServerReference server;
  CipherPtr cipher;  // null while privacy is off
  Channel channel;
};

// ConnectionUse is one counted use of a record; the last use to go
// destroys it, keeping the last error.
class ConnectionUse {
 public:
  ConnectionUse() noexcept = default;
  // One more use of `record`, which someone holds already.
  explicit ConnectionUse(Connection& record) noexcept : record_(&record) {
    ::InterlockedIncrement(&record.uses);
  }
  // Adopt takes over the use that a new record starts with.
  static ConnectionUse Adopt(Connection* record) noexcept {
    ConnectionUse adopted;
    adopted.record_ = record;
    return adopted;
  }
  ConnectionUse(ConnectionUse&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  ConnectionUse& operator=(ConnectionUse&& other) noexcept {
    if (this != &other) {
      Reset();
      record_ = std::exchange(other.record_, nullptr);
    }
    return *this;
  }
  ConnectionUse(const ConnectionUse&) = delete;
  ConnectionUse& operator=(const ConnectionUse&) = delete;
  ~ConnectionUse() { Reset(); }

  Connection* Get() const noexcept { return record_; }
  Connection* operator->() const noexcept { return record_; }
  Connection& operator*() const noexcept { return *record_; }
  explicit operator bool() const noexcept { return record_ != nullptr; }
  void Reset() noexcept;

 private:
  Connection* record_ = nullptr;
};

// RegisterConnection makes a record of `opened` holding `owningServer`
// (empty for a client-side connection) and registers it. Both are taken
// over whatever happens: the caller makes the server reference before this
// call, so the record holds the server from the moment another thread could
// find it (handle values are easy to guess) and close it.
// Returns the new handle, or 0 with the last error set (ERROR_OUTOFMEMORY,
// ERROR_NO_MORE_USER_HANDLES, or the code of the close event's creation);
// the pipe and its event are then closed and the reference dropped.
ClientHandle RegisterConnection(OpenedPipe opened, ServerReference owningServer) noexcept;

// Connect opens the client end of a server's pipe (OpenClientPipe) and
// registers it as a client-side connection. Returns its handle, or 0 with
// the last error set: OpenClientPipe's code, or RegisterConnection's.
template <typename CharT>
ClientHandle Connect(const CharT* serverName, const CharT* pipeName, DWORD timeout) noexcept;

// ExchangeTurn holds the turn of one connection for one exchange or key
// change, taken in its constructor: while another thread holds it, the
// wait ends on the caller's cancel event (ERROR_OPERATION_ABORTED) or on
// the close (ERROR_INVALID_HANDLE). Error() is ERROR_SUCCESS when the turn
// was taken, else the code to fail with.
class ExchangeTurn {
 public:
  ExchangeTurn(Connection& connection, HANDLE cancelEvent) noexcept;
  ~ExchangeTurn();
  ExchangeTurn(const ExchangeTurn&) = delete;
  ExchangeTurn& operator=(const ExchangeTurn&) = delete;

  DWORD Error() const noexcept { return error_; }
  // The events that end this exchange's waits.
  Stops Stopping() const noexcept { return Stops(cancelEvent_, connection_.closed.Get()); }
  // Failed returns false with the last error of a failed exchange, made
  // ERROR_INVALID_HANDLE when the handle was closed while it ran.
  bool Failed() const noexcept;

 private:
  Connection& connection_;
  HANDLE cancelEvent_;
  DWORD error_;
};

// SetClientPrivacy gives `connection` the AES-128 schedule of the 16 bytes
// at `key` (read now, not kept), or removes its schedule for a null key. The
// old schedule, if any, is wiped and freed first. The caller holds the
// connection's turn. Returns false with ERROR_OUTOFMEMORY when the new
// schedule cannot be allocated; privacy is then off.
bool SetClientPrivacy(Connection& connection, const BYTE* key) noexcept;

// CloseClient takes `client` out of the registry and sets its close event,
// so that an export running on it ends at once; the record goes with the
// last of them. Returns false with ERROR_INVALID_HANDLE when the handle is
// not registered.
bool CloseClient(ClientHandle client) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CONNECTION_H_
