// accept.cpp — the server's wait for a client and the hand-over of the
// connected instance.
#include "pipe/accept.h"

#include "core/client_connection.h"
#include "core/last_error.h"
#include "core/scoped.h"
#include "pipe/pipe_factory.h"
#include "pipe/server_set.h"
#include "pipe/transfer.h"

namespace ryipc {
namespace {

bool IsSignalled(HANDLE event) noexcept {
  return event != nullptr && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// ConnectInstance waits, cancellably, until a client is connected to the
// overlapped server instance `pipe`. A client that connected before the
// call counts (ERROR_PIPE_CONNECTED). A client that connected and left
// before the call is dropped and the wait starts again on the same
// instance, so such a client cannot leave the instance unusable.
// Returns false with the system's code, or ERROR_OPERATION_ABORTED.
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
    if (error != ERROR_NO_DATA) return Fail(error);
    // ERROR_NO_DATA: a client opened the instance and closed it again before
    // we got to it.
    if (!DropDepartedClient(pipe, event, cancelEvent)) return false;
  }
}

}  // namespace

bool DropDepartedClient(HANDLE pipe, HANDLE event, HANDLE cancelEvent) noexcept {
  // The instance stays in its closing state, refusing every new client,
  // until it is disconnected; then it can listen again. Should the
  // disconnect fail, the next connect would meet the same state, and
  // without a cancel event nothing could end that loop.
  if (!::DisconnectNamedPipe(pipe)) return false;
  ::ResetEvent(event);
  // Looked at here too: clients that come and go at once would otherwise
  // keep the accept from ever waiting.
  if (IsSignalled(cancelEvent)) return Fail(ERROR_OPERATION_ABORTED);
  return true;
}

ClientHandle RegisterAccepted(ServerEndpoint& server, ScopedHandle pipe,
                              ScopedHandle completionEvent) noexcept {
  // The connection holds the server before Insert makes it reachable: from
  // that moment any thread may close the handle (handle values are easy to
  // guess), and that close drops the connection's reference. Taken only
  // afterwards, the reference could be dropped before it existed and free a
  // server that is still in use.
  AddServerReference(&server);
  const ClientHandle handle =
      RegisterConnection(std::move(pipe), std::move(completionEvent), &server);
  if (handle == 0) {
    const KeepLastError keep;
    ReleaseServerReference(&server);
  }
  return handle;
}

ClientHandle WaitForConnect(ServerEndpoint& server, HANDLE cancelEvent) noexcept {
  // Before the record is read: a closed server may be gone already.
  if (!LiveServers().Contains(&server)) return Fail<ClientHandle>(ERROR_INVALID_HANDLE);
  // The event waits for the client, then goes with the connection as the
  // completion event of its transfers.
  ScopedHandle event(CreateCompletionEvent());
  if (!event.IsValid()) return 0;
  if (!ConnectInstance(server.listeningPipe.Get(), event.Get(), cancelEvent)) return 0;

  // The next client can connect to the fresh instance while this one is
  // being registered.
  ScopedHandle next(server.factory->createInstance());
  if (!next.IsValid()) {
    // The client is dropped; the instance listens again.
    const KeepLastError keep;
    ::DisconnectNamedPipe(server.listeningPipe.Get());
    return 0;
  }
  ScopedHandle accepted = std::move(server.listeningPipe);
  server.listeningPipe = std::move(next);

  return RegisterAccepted(server, std::move(accepted), std::move(event));
}

}  // namespace ryipc
