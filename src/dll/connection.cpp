// connection.cpp — registering a connection, its turn, its key and its
// close.
#include "connection.h"

#include <memory>
#include <new>

#include "core/last_error.h"
#include "load_time_state.h"
#include "pipe/connect.h"

namespace ryipc {

void ConnectionUse::Reset() noexcept {
  Connection* const record = std::exchange(record_, nullptr);
  if (record == nullptr || ::InterlockedDecrement(&record->uses) != 0) return;
  const KeepLastError keep;
  delete record;
}

ClientHandle RegisterConnection(OpenedPipe opened, ServerReference owningServer) noexcept {
  ScopedHandle closeEvent(::CreateEventW(nullptr, TRUE /* manual reset */, FALSE, nullptr));
  // Not made: the arguments close and drop what they hold, keeping the code.
  if (!closeEvent.IsValid()) return 0;
  ConnectionUse record = ConnectionUse::Adopt(new (std::nothrow) Connection(
      std::move(opened), std::move(closeEvent), std::move(owningServer)));
  if (!record) return Fail<ClientHandle>(ERROR_OUTOFMEMORY);
  // On failure Insert sets the code and leaves `record` its use: the record
  // goes with all it holds.
  return Registry().Insert(std::move(record));
}

template <typename CharT>
ClientHandle Connect(const CharT* serverName, const CharT* pipeName, DWORD timeout) noexcept {
  OpenedPipe opened = OpenClientPipe(serverName, pipeName, timeout);
  if (!opened.IsOpen()) return 0;
  return RegisterConnection(std::move(opened), ServerReference());
}

template ClientHandle Connect<char>(const char*, const char*, DWORD) noexcept;
template ClientHandle Connect<wchar_t>(const wchar_t*, const wchar_t*, DWORD) noexcept;

ExchangeTurn::ExchangeTurn(Connection& connection, HANDLE cancelEvent) noexcept
    : connection_(connection),
      cancelEvent_(cancelEvent),
      error_(connection.turn.Take(cancelEvent, connection.closed.Get())) {
  // A turn given back after the close began: the close wins.
  if (error_ == Turn::kTaken && connection.closing != 0) {
    connection.turn.Give();
    error_ = ERROR_INVALID_HANDLE;
  }
}

ExchangeTurn::~ExchangeTurn() {
  if (error_ == Turn::kTaken) connection_.turn.Give();  // keeps the last error
}

bool ExchangeTurn::Failed() const noexcept {
  if (connection_.closing != 0 && ::GetLastError() == ERROR_OPERATION_ABORTED) {
    ::SetLastError(ERROR_INVALID_HANDLE);
  }
  return false;
}

bool SetClientPrivacy(Connection& connection, const BYTE* key) noexcept {
  connection.cipher.reset();
  if (key == nullptr) return true;
  CipherPtr context(new (std::nothrow) CipherContext);
  if (!context) return Fail(ERROR_OUTOFMEMORY);
  // The implementation (AES-NI or the tables) is chosen here, once per key.
  SetCipherKey(*context, key);
  connection.cipher = std::move(context);
  return true;
}

bool CloseClient(ClientHandle client) noexcept {
  const ConnectionUse record = Registry().Remove(client);
  if (!record) return Fail(ERROR_INVALID_HANDLE);
  ::InterlockedExchange(&record->closing, 1);
  // Ends the waits of an export running on it, which then lets go of it.
  ::SetEvent(record->closed.Get());
  return true;  // the record goes with its last use, with all it holds
}

}  // namespace ryipc
