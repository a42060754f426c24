// server_handles.cpp — entering a server in the live set, accepting its
// clients as registered connections, and taking it out at its close.
#include "server_handles.h"

#include "connection.h"
#include "core/last_error.h"
#include "load_time_state.h"
#include "pipe/accept.h"
#include "pipe/server.h"

namespace ryipc {

template <typename CharT>
ServerEndpoint* CreateServer(const CharT* pipeName, PSECURITY_DESCRIPTOR creatorDescriptor,
                             DWORD pipeAccessFlags) noexcept {
  ServerEndpoint* const server = CreateServerEndpoint(pipeName, creatorDescriptor, pipeAccessFlags);
  if (server == nullptr) return nullptr;
  if (!LiveServers().Insert(server)) {
    ::SetLastError(ERROR_UNIDENTIFIED_ERROR);  // out of memory, as in the creation's own steps
    ReleaseHandleHold(server);
    return nullptr;
  }
  return server;
}

ClientHandle WaitForConnect(ServerEndpoint& server, HANDLE cancelEvent) noexcept {
  // Before the record is read: a closed server may be gone already.
  if (!LiveServers().Contains(&server)) return Fail<ClientHandle>(ERROR_INVALID_HANDLE);
  OpenedPipe accepted = AcceptClient(server, cancelEvent);
  if (!accepted.IsOpen()) return 0;
  // The reference is made before the record: see RegisterConnection.
  return RegisterConnection(std::move(accepted), ServerReference(server));
}

bool CloseServer(ServerEndpoint& server) noexcept {
  // Taking the server out of the set before anything else is read makes a
  // second close, or one of two racing closes, fail here: the record may
  // already be gone.
  if (!LiveServers().Remove(&server)) return Fail(ERROR_INVALID_HANDLE);
  ReleaseHandleHold(&server);
  return true;
}

template ServerEndpoint* CreateServer<char>(const char*, PSECURITY_DESCRIPTOR, DWORD) noexcept;
template ServerEndpoint* CreateServer<wchar_t>(const wchar_t*, PSECURITY_DESCRIPTOR,
                                               DWORD) noexcept;

}  // namespace ryipc
