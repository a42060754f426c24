// server_endpoint.cpp — the reference count of a server record.
#include "pipe/server_endpoint.h"

namespace ryipc {

void AddServerReference(ServerEndpoint* server) noexcept {
  ::InterlockedIncrement(&server->referenceCount);
}

void ReleaseServerReference(ServerEndpoint* server) noexcept {
  if (::InterlockedDecrement(&server->referenceCount) != 0) return;
  const DWORD savedError = ::GetLastError();
  if (server->privateSecurity != nullptr) {
    ::DestroyPrivateObjectSecurity(&server->privateSecurity);
  }
  delete server;
  ::SetLastError(savedError);
}

}  // namespace ryipc
