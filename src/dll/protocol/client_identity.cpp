// client_identity.cpp — the client's ids from the pipe, its user from its
// token.
#include "protocol/client_identity.h"

#include <cstring>

#include "core/last_error.h"
#include "core/scoped.h"
#include "protocol/client_impersonation.h"

namespace ryipc {
namespace {

static_assert(RYIPC_MAX_SID_SIZE == SECURITY_MAX_SID_SIZE, "the header's SID size is the system's");

// CopyImpersonatedUser copies the user of the token that the thread
// impersonates into `sid`. Returns false when the token cannot be opened
// or read.
bool CopyImpersonatedUser(BYTE (&sid)[RYIPC_MAX_SID_SIZE]) noexcept {
  HANDLE rawToken = nullptr;
  // As the process, as in the access check: the client's identity need not
  // be allowed to open the token.
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE /* open as self */, &rawToken)) {
    return false;
  }
  const ScopedHandle token(rawToken);
  // TOKEN_USER points into the block after it, at a SID of at most the
  // largest size: room enough on the stack, so nothing is allocated.
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } block;
  DWORD length = 0;
  if (!::GetTokenInformation(token.Get(), TokenUser, &block, sizeof block, &length)) return false;
  return ::CopySid(sizeof sid, sid, block.user.User.Sid) != FALSE;
}

}  // namespace

void ClearClientIdentity(RyIpcClientIdentity& identity) noexcept {
  const DWORD size = identity.size;
  std::memset(&identity, 0, sizeof identity);
  identity.size = size;
}

bool ReadClientIdentity(HANDLE pipe, RyIpcClientIdentity& identity) noexcept {
  ClearClientIdentity(identity);
  ULONG processId = 0;
  ULONG sessionId = 0;
  if (!::GetNamedPipeClientProcessId(pipe, &processId) ||
      !::GetNamedPipeClientSessionId(pipe, &sessionId)) {
    return false;
  }
  identity.processId = processId;
  identity.sessionId = sessionId;

  BYTE sid[RYIPC_MAX_SID_SIZE] = {};
  bool copied = false;
  {
    // Ends, the thread's own identity back, before the SID is used.
    const ClientImpersonation impersonation(pipe);
    copied = impersonation.IsActive() && CopyImpersonatedUser(sid);
  }
  if (copied) {
    std::memcpy(identity.userSid, sid, sizeof sid);
    identity.flags |= RYIPC_IDENTITY_USER;
  }
  return true;
}

}  // namespace ryipc
