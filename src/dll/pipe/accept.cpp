// accept.cpp — the server's wait for a client and the hand-over of the
// connected instance.
#include "pipe/accept.h"

#include "core/registry.h"
#include "core/scoped.h"
#include "pipe/accepted_connection.h"
#include "pipe/pipe_factory.h"
#include "pipe/server_set.h"
#include "pipe/transfer.h"

namespace ryipc {
namespace {

bool IsSignalled(HANDLE event) noexcept {
  return event != nullptr && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace

bool ConnectInstance(HANDLE pipe, HANDLE event, HANDLE cancelEvent) noexcept {
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    if (::ConnectNamedPipe(pipe, &overlapped)) return true;
    DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      DWORD unused = 0;
      if (WaitForOverlapped(pipe, overlapped, cancelEvent, unused)) return true;
      error = ::GetLastError();
    }
    // 535: a client opened the instance before this call; it is connected.
    if (error == ERROR_SUCCESS || error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_NO_DATA) {
      ::SetLastError(error);
      return false;
    }
    // ERROR_NO_DATA: a client opened the instance and closed it again before
    // we got to it.
    if (!DropDepartedClient(pipe, event, cancelEvent)) return false;
  }
}

bool DropDepartedClient(HANDLE pipe, HANDLE event, HANDLE cancelEvent) noexcept {
  // The instance stays in its closing state, refusing every new client,
  // until it is disconnected; then it can listen again. Should the
  // disconnect fail, the next connect would meet the same state, and
  // without a cancel event nothing could end that loop.
  if (!::DisconnectNamedPipe(pipe)) return false;
  ::ResetEvent(event);
  // Looked at here too: clients that come and go at once would otherwise
  // keep the accept from ever waiting.
  if (IsSignalled(cancelEvent)) {
    ::SetLastError(ERROR_OPERATION_ABORTED);
    return false;
  }
  return true;
}

ClientHandle WaitForConnect(ServerEndpoint& server, HANDLE cancelEvent) noexcept {
  // Before the record is read: a closed server may be gone already.
  if (!LiveServers().Contains(&server)) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const ScopedHandle event(CreateCompletionEvent());
  if (!event.IsValid()) return 0;
  if (!ConnectInstance(server.listeningPipe, event.Get(), cancelEvent)) return 0;

  // The next client can connect to the fresh instance while this one is
  // being registered.
  const HANDLE accepted = server.listeningPipe;
  server.listeningPipe = server.factory->createInstance();
  if (server.listeningPipe == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::DisconnectNamedPipe(accepted);
    server.listeningPipe = accepted;
    ::SetLastError(error);
    return 0;
  }

  return RegisterAccepted(Registry(), server, ScopedHandle(accepted));
}

}  // namespace ryipc
