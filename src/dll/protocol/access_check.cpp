// access_check.cpp — the client's token against the server's descriptor.
#include "protocol/access_check.h"

#include "core/last_error.h"
#include "core/scoped.h"
#include "pipe/server.h"
#include "protocol/client_impersonation.h"
#include "ryipc.h"

namespace ryipc {

DWORD DesiredAccessOf(DWORD code) noexcept {
  DWORD desired = 0;
  if ((code & RYIPC_CODE_ACCESS_READ) != 0) desired |= FILE_READ_DATA;
  if ((code & RYIPC_CODE_ACCESS_WRITE) != 0) desired |= FILE_WRITE_DATA;
  return desired;
}

bool CheckClientAccess(HANDLE pipe, PSECURITY_DESCRIPTOR security, DWORD desiredAccess,
                       bool& granted) noexcept {
  granted = false;
  const ClientImpersonation impersonation(pipe);
  if (!impersonation.IsActive()) return false;
  HANDLE rawToken = nullptr;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE /* open as self */, &rawToken)) {
    return false;  // the thread gets its identity back, keeping the code
  }
  const ScopedHandle token(rawToken);

  GENERIC_MAPPING mapping = kFileGenericMapping;
  PRIVILEGE_SET privileges{};  // room for the one entry AccessCheck may report
  DWORD privilegesLength = sizeof privileges;
  DWORD grantedAccess = 0;
  BOOL accessStatus = FALSE;
  if (!::AccessCheck(security, token.Get(), desiredAccess, &mapping, &privileges, &privilegesLength,
                     &grantedAccess, &accessStatus)) {
    return false;  // the token closes and the identity returns, keeping the code
  }
  granted = accessStatus != FALSE;
  return true;
}

}  // namespace ryipc
