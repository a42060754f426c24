// accept.cpp — the server's wait for a client and the hand-over of the
// connected instance.
#include "pipe/accept.h"

#include "core/last_error.h"
#include "core/scoped.h"
#include "pipe/pipe_factory.h"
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
// Returns false with the system's code, or ERROR_OPERATION_ABORTED when
// stopped.
bool ConnectInstance(HANDLE pipe, HANDLE event, const Stops& stops) noexcept {
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    if (::ConnectNamedPipe(pipe, &overlapped)) return true;
    DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      DWORD unused = 0;
      if (WaitForOverlapped(pipe, overlapped, stops, unused)) return true;
      error = ::GetLastError();
    }
    // 535: a client opened the instance before this call; it is connected.
    if (error == ERROR_SUCCESS || error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_NO_DATA) return Fail(error);
    // ERROR_NO_DATA: a client opened the instance and closed it again before
    // we got to it.
    if (!DropDepartedClient(pipe, event, stops)) return false;
  }
}

}  // namespace

bool DropDepartedClient(HANDLE pipe, HANDLE event, const Stops& stops) noexcept {
  // The instance stays in its closing state, refusing every new client,
  // until it is disconnected; then it can listen again. Should the
  // disconnect fail, the next connect would meet the same state, and
  // without a cancel event nothing could end that loop.
  if (!::DisconnectNamedPipe(pipe)) return false;
  ::ResetEvent(event);
  // Looked at here too: clients that come and go at once would otherwise
  // keep the accept from ever waiting.
  if (IsSignalled(stops.cancel) || IsSignalled(stops.closed)) {
    return Fail(ERROR_OPERATION_ABORTED);
  }
  return true;
}

OpenedPipe AcceptClient(ServerEndpoint& server, const Stops& stops) noexcept {
  // The event waits for the client, then goes with the connection as the
  // completion event of its transfers.
  ScopedHandle event(CreateCompletionEvent());
  if (!event.IsValid()) return {};
  if (!ConnectInstance(server.listeningPipe.Get(), event.Get(), stops)) return {};

  // The next client can connect to the fresh instance while this one is
  // being registered.
  ScopedHandle next(server.factory->createInstance());
  if (!next.IsValid()) {
    // The client is dropped; the instance listens again.
    const KeepLastError keep;
    ::DisconnectNamedPipe(server.listeningPipe.Get());
    return {};
  }
  OpenedPipe accepted{std::move(server.listeningPipe), std::move(event)};
  server.listeningPipe = std::move(next);
  return accepted;
}

}  // namespace ryipc
