// server_endpoint.h — the record of one server, shared by its handle and by
// the connections it accepted.
#ifndef RYIPC_SRC_DLL_PIPE_SERVER_ENDPOINT_H_
#define RYIPC_SRC_DLL_PIPE_SERVER_ENDPOINT_H_

#include <windows.h>

#include <memory>
#include <utility>

#include "core/scoped.h"
#include "core/turn.h"
#include "pipe/pipe_factory.h"

namespace ryipc {

// PrivateSecurityDeleter destroys a descriptor that CreatePrivateObjectSecurity
// made, keeping the last error.
struct PrivateSecurityDeleter {
  void operator()(void* descriptor) const noexcept;
};

// PrivateSecurity owns a server's private object security; null is none.
using PrivateSecurity = std::unique_ptr<void, PrivateSecurityDeleter>;

// ServerEndpoint is held by its ServerHandle and by every server-side
// connection it accepted; whichever holder drops the last reference frees
// it. The listening instance and the factory belong to the handle's hold and
// go at RyIpcCloseServer; the private security lives as long as the record,
// since accepted connections still check requests against it.
struct ServerEndpoint {
  ScopedHandle listeningPipe;                // none once the server is closed
  std::unique_ptr<NamePipeFactory> factory;  // null once the server is closed
  PrivateSecurity privateSecurity;           // from CreatePrivateObjectSecurity
  // One wait for a client at a time: the listening instance has one
  // connect pending at most. The close waits for the turn too, so the
  // instance and the factory go only once no wait uses them.
  Turn acceptTurn;
  // Manual-reset; set when the handle is closed, ending a wait for a client
  // at once.
  ScopedHandle closed;
  // 1 from the close on; a wait that takes the turn after it looks here.
  volatile LONG closing = 0;
  // Holders of the record: 1 for the handle until it is closed, plus one
  // per open accepted connection. Changed only with interlocked operations.
  volatile LONG referenceCount = 1;
};

// AddServerReference records one more holder of `server`.
void AddServerReference(ServerEndpoint* server) noexcept;

// ReleaseServerReference drops one holder of `server`. The call that drops
// the last one destroys the private security and frees the record; `server`
// must not be used after this call. Keeps the thread's last error.
void ReleaseServerReference(ServerEndpoint* server) noexcept;

// ServerReference owns one reference on a server record: it adds it when
// it is made from a record and drops it when it goes, so whatever holds one
// (an accepted connection) cannot outlive its hold by mistake. Empty: no
// server, as on the client side.
class ServerReference {
 public:
  ServerReference() noexcept = default;
  explicit ServerReference(ServerEndpoint& server) noexcept : server_(&server) {
    AddServerReference(server_);
  }
  // Adopt takes over a reference the caller holds (the creation's).
  static ServerReference Adopt(ServerEndpoint* server) noexcept {
    ServerReference adopted;
    adopted.server_ = server;
    return adopted;
  }
  ServerReference(ServerReference&& other) noexcept
      : server_(std::exchange(other.server_, nullptr)) {}
  ServerReference& operator=(ServerReference&& other) noexcept {
    if (this != &other) {
      Reset();
      server_ = std::exchange(other.server_, nullptr);
    }
    return *this;
  }
  ServerReference(const ServerReference&) = delete;
  ServerReference& operator=(const ServerReference&) = delete;
  ~ServerReference() { Reset(); }

  ServerEndpoint* Get() const noexcept { return server_; }
  explicit operator bool() const noexcept { return server_ != nullptr; }

 private:
  void Reset() noexcept {
    if (server_ != nullptr) ReleaseServerReference(std::exchange(server_, nullptr));
  }

  ServerEndpoint* server_ = nullptr;
};

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_SERVER_ENDPOINT_H_
