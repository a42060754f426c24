// server_endpoint.cpp — the reference count of a server record and the
// release of its private security.
#include "pipe/server_endpoint.h"

#include "core/last_error.h"

namespace ryipc {

void PrivateSecurityDeleter::operator()(void* descriptor) const noexcept {
  const KeepLastError keep;
  PSECURITY_DESCRIPTOR held = descriptor;
  ::DestroyPrivateObjectSecurity(&held);
}

void AddServerReference(ServerEndpoint* server) noexcept {
  ::InterlockedIncrement(&server->referenceCount);
}

void ReleaseServerReference(ServerEndpoint* server) noexcept {
  if (::InterlockedDecrement(&server->referenceCount) != 0) return;
  const KeepLastError keep;
  delete server;  // its owners release the private security
}

}  // namespace ryipc
