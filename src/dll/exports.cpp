// exports.cpp — the eleven exported functions. Each checks its arguments in the
// documented order, hands the work to one function of namespace ryipc, and
// returns; on failure the thread's last error holds the reason. Nothing may
// throw past this file, so everything called from here is noexcept.
#include <windows.h>

#include "connection.h"
#include "core/last_error.h"
#include "load_time_state.h"
#include "protocol/call.h"
#include "protocol/client_identity.h"
#include "protocol/dispatch.h"
#include "protocol/frame.h"
#include "ryipc.h"
#include "server_handles.h"

using ryipc::Fail;

extern "C" {

// ---- server -------------------------------------------------------------

ServerHandle WINAPI RyIpcCreateServer(const char* pipeName) {
  if (pipeName == nullptr) return Fail<ServerHandle>(ERROR_INVALID_PARAMETER);
  return ryipc::ToServerHandle(ryipc::CreateServer<char>(pipeName, nullptr, 0));
}

ServerHandle WINAPI RyIpcCreateServerEx(const WCHAR* pipeName,
                                        PSECURITY_DESCRIPTOR securityDescriptor,
                                        DWORD pipeAccessFlags) {
  if (pipeName == nullptr) return Fail<ServerHandle>(ERROR_INVALID_PARAMETER);
  return ryipc::ToServerHandle(
      ryipc::CreateServer<wchar_t>(pipeName, securityDescriptor, pipeAccessFlags));
}

ClientHandle WINAPI RyIpcWaitForConnect(ServerHandle server, HANDLE cancelEvent) {
  if (server == nullptr) return Fail<ClientHandle>(ERROR_INVALID_PARAMETER);
  return ryipc::WaitForConnect(ryipc::ToServerValue(server), cancelEvent);
}

BOOL WINAPI RyIpcInvoke(ClientHandle client, void* handlerContext, InvokeHandler handler,
                        HANDLE cancelEvent) {
  if (client == 0 || handler == nullptr) return Fail<BOOL>(ERROR_INVALID_PARAMETER);
  const ryipc::ConnectionUse connection = ryipc::Registry().Lookup(client);
  // Only a connection a server accepted can serve requests.
  if (!connection || !connection->server) return Fail<BOOL>(ERROR_INVALID_HANDLE);
  const ryipc::ExchangeTurn turn(*connection, cancelEvent);
  if (turn.Error() != ERROR_SUCCESS) return Fail<BOOL>(turn.Error());
  // An exchange stopped half-way: what the pipe holds next is no request.
  if (connection->channel.outOfStep) return Fail<BOOL>(ERROR_BAD_PIPE);
  if (!ryipc::Invoke(connection->channel, connection->cipher.get(),
                     connection->server.Get()->privateSecurity.get(), handlerContext, handler,
                     turn.Stopping())) {
    return turn.Failed();
  }
  return TRUE;
}

BOOL WINAPI RyIpcCloseServer(ServerHandle server) {
  if (server == nullptr) return Fail<BOOL>(ERROR_INVALID_PARAMETER);
  return ryipc::CloseServer(ryipc::ToServerValue(server)) ? TRUE : FALSE;
}

// ---- client -------------------------------------------------------------

ClientHandle WINAPI RyIpcConnect(const char* pipeName, DWORD timeout) {
  if (pipeName == nullptr) return Fail<ClientHandle>(ERROR_INVALID_PARAMETER);
  return ryipc::Connect<char>(nullptr, pipeName, timeout);
}

ClientHandle WINAPI RyIpcConnectEx(const WCHAR* serverName, const WCHAR* pipeName, DWORD timeout) {
  if (pipeName == nullptr) return Fail<ClientHandle>(ERROR_INVALID_PARAMETER);
  return ryipc::Connect<wchar_t>(serverName, pipeName, timeout);
}

// ---- calls --------------------------------------------------------------

BOOL WINAPI RyIpcCall(ClientHandle client, DWORD code, const void* request, DWORD requestSize,
                      void* reply, DWORD replyCapacity, DWORD* replySize, HANDLE cancelEvent) {
  // Before any check, so that every failure leaves 0 there.
  if (replySize != nullptr) *replySize = 0;
  if (client == 0 || (request == nullptr && requestSize != 0) ||
      (reply == nullptr && replyCapacity != 0) || requestSize > ryipc::kMaxPayload ||
      replyCapacity > ryipc::kMaxPayload) {
    return Fail<BOOL>(ERROR_INVALID_PARAMETER);
  }
  const ryipc::ConnectionUse connection = ryipc::Registry().Lookup(client);
  if (!connection) return Fail<BOOL>(ERROR_INVALID_HANDLE);
  // Calls from several threads on one handle go one after another.
  const ryipc::ExchangeTurn turn(*connection, cancelEvent);
  if (turn.Error() != ERROR_SUCCESS) return Fail<BOOL>(turn.Error());
  // An exchange stopped half-way: the next reply on the pipe would be
  // another request's.
  if (connection->channel.outOfStep) return Fail<BOOL>(ERROR_BAD_PIPE);
  if (!ryipc::Call(connection->channel, connection->cipher.get(), code, request, requestSize, reply,
                   replyCapacity, replySize, turn.Stopping())) {
    return turn.Failed();
  }
  return TRUE;
}

// ---- connection ---------------------------------------------------------

BOOL WINAPI RyIpcSetClientPrivacy(ClientHandle client, const BYTE* key) {
  const ryipc::ConnectionUse connection = ryipc::Registry().Lookup(client);
  if (!connection) return Fail<BOOL>(ERROR_INVALID_HANDLE);
  // Not while an exchange on the handle uses the key schedule.
  const ryipc::ExchangeTurn turn(*connection, nullptr);
  if (turn.Error() != ERROR_SUCCESS) return Fail<BOOL>(turn.Error());
  return ryipc::SetClientPrivacy(*connection, key) ? TRUE : FALSE;
}

BOOL WINAPI RyIpcCloseClient(ClientHandle client) {
  // Taken out of the registry; the record goes with the last export running
  // on it, and its destructor closes the pipe, wipes the key and drops the
  // server.
  return ryipc::CloseClient(client) ? TRUE : FALSE;
}

// ---- identity -----------------------------------------------------------

BOOL WINAPI RyIpcGetClientIdentity(ClientHandle client, RyIpcClientIdentity* identity) {
  if (identity == nullptr || identity->size < sizeof(RyIpcClientIdentity)) {
    return Fail<BOOL>(ERROR_INVALID_PARAMETER);
  }
  ryipc::ClearClientIdentity(*identity);
  // A counted use, not the turn: a handler asks from inside the turn of
  // the very handle it serves. The use keeps the pipe open under a close.
  const ryipc::ConnectionUse connection = ryipc::Registry().Lookup(client);
  // Only a connection a server accepted has a client to ask about.
  if (!connection || !connection->server) return Fail<BOOL>(ERROR_INVALID_HANDLE);
  if (!ryipc::ReadClientIdentity(connection->channel.pipe.Get(), *identity)) return FALSE;
  // Closed meanwhile: the answer is of a handle the caller no longer has.
  if (connection->closing != 0) {
    ryipc::ClearClientIdentity(*identity);
    return Fail<BOOL>(ERROR_INVALID_HANDLE);
  }
  return TRUE;
}

}  // extern "C"
