// connection.cpp — registering a connection, setting its key and closing it.
#include "connection.h"

#include <memory>
#include <new>

#include "core/last_error.h"
#include "core/registry.h"
#include "load_time_state.h"
#include "pipe/connect.h"

namespace ryipc {

ClientHandle RegisterConnection(OpenedPipe opened, ServerReference owningServer) noexcept {
  std::unique_ptr<Connection> record(new (std::nothrow)
                                         Connection(std::move(opened), std::move(owningServer)));
  // Not made: the arguments close and drop what they hold, keeping the code.
  if (!record) return Fail<ClientHandle>(ERROR_OUTOFMEMORY);
  const ClientHandle handle = Registry().Insert(record.get());
  // Insert set the code; the record goes with all it holds.
  if (handle == 0) return 0;
  record.release();  // now owned by its registry slot
  return handle;
}

template <typename CharT>
ClientHandle Connect(const CharT* serverName, const CharT* pipeName, DWORD timeout) noexcept {
  OpenedPipe opened = OpenClientPipe(serverName, pipeName, timeout);
  if (!opened.IsOpen()) return 0;
  return RegisterConnection(std::move(opened), ServerReference());
}

template ClientHandle Connect<char>(const char*, const char*, DWORD) noexcept;
template ClientHandle Connect<wchar_t>(const wchar_t*, const wchar_t*, DWORD) noexcept;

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
  const std::unique_ptr<Connection> record(Registry().Remove(client));
  if (!record) return Fail(ERROR_INVALID_HANDLE);
  return true;  // and the record goes, with everything it holds
}

}  // namespace ryipc
