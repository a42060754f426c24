// server_handles.cpp — entering a server in the table, accepting its
// clients as registered connections, and taking it out at its close.
#include "server_handles.h"

#include "connection.h"
#include "core/last_error.h"
#include "load_time_state.h"
#include "pipe/accept.h"
#include "pipe/server.h"

namespace ryipc {

ServerHandle ToServerHandle(std::uint32_t value) noexcept {
  return reinterpret_cast<ServerHandle>(static_cast<std::uintptr_t>(value));
}

std::uint32_t ToServerValue(ServerHandle server) noexcept {
  const auto bits = reinterpret_cast<std::uintptr_t>(server);
  return bits == static_cast<std::uint32_t>(bits) ? static_cast<std::uint32_t>(bits) : 0;
}

template <typename CharT>
std::uint32_t CreateServer(const CharT* pipeName, PSECURITY_DESCRIPTOR creatorDescriptor,
                           DWORD pipeAccessFlags) noexcept {
  ServerEndpoint* const server = CreateServerEndpoint(pipeName, creatorDescriptor, pipeAccessFlags);
  if (server == nullptr) return 0;
  ServerReference hold = ServerReference::Adopt(server);
  const std::uint32_t value = Servers().Insert(std::move(hold));
  // Not entered: nobody can reach it, so it stops listening at once and
  // goes with `hold`, keeping the table's code.
  if (value == 0) CloseListening(*server);
  return value;
}

ClientHandle WaitForConnect(std::uint32_t value, HANDLE cancelEvent) noexcept {
  // Held until return, so a close meanwhile cannot free the record.
  const ServerReference held = Servers().Lookup(value);
  if (!held) return Fail<ClientHandle>(ERROR_INVALID_HANDLE);
  ServerEndpoint& server = *held.Get();
  const DWORD turn = server.acceptTurn.Take(cancelEvent, server.closed.Get());
  if (turn != Turn::kTaken) return Fail<ClientHandle>(turn);
  const TurnHeld holding(server.acceptTurn);
  // Closed before the turn came: the listening instance may be gone.
  if (server.closing != 0) return Fail<ClientHandle>(ERROR_INVALID_HANDLE);
  OpenedPipe accepted = AcceptClient(server, Stops(cancelEvent, server.closed.Get()));
  if (!accepted.IsOpen()) {
    if (server.closing != 0 && ::GetLastError() == ERROR_OPERATION_ABORTED) {
      ::SetLastError(ERROR_INVALID_HANDLE);
    }
    return 0;
  }
  // The reference is made before the record: see RegisterConnection.
  return RegisterConnection(std::move(accepted), ServerReference(server));
}

bool CloseServer(std::uint32_t value) noexcept {
  // Taken out first: of two racing closes only one finds it, and no new
  // wait can start on it.
  const ServerReference hold = Servers().Remove(value);
  if (!hold) return Fail(ERROR_INVALID_HANDLE);
  ServerEndpoint& server = *hold.Get();
  ::InterlockedExchange(&server.closing, 1);
  ::SetEvent(server.closed.Get());
  // A running wait ends on the event at once; the instance and the factory
  // go once it has let go of them. The turn's wait cannot be stopped, and
  // fails only when its event cannot be made: then the close polls.
  while (server.acceptTurn.Take(nullptr, nullptr) != Turn::kTaken) ::Sleep(1);
  CloseListening(server);
  server.acceptTurn.Give();
  return true;  // `hold`, the handle's reference, goes here
}

template std::uint32_t CreateServer<char>(const char*, PSECURITY_DESCRIPTOR, DWORD) noexcept;
template std::uint32_t CreateServer<wchar_t>(const wchar_t*, PSECURITY_DESCRIPTOR, DWORD) noexcept;

}  // namespace ryipc
