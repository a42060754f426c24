// client_impersonation.h — acting as a pipe's client for a while, then
// giving the thread back the identity it had before.
#ifndef RYIPC_SRC_DLL_PROTOCOL_CLIENT_IMPERSONATION_H_
#define RYIPC_SRC_DLL_PROTOCOL_CLIENT_IMPERSONATION_H_

#include <windows.h>

#include "core/scoped.h"

namespace ryipc {

// ClientImpersonation makes the client of `pipe` the thread's identity
// until it goes out of scope. A server thread may already impersonate when
// it serves (to run with fewer rights than the process); ending with
// RevertToSelf would leave it, its handler and everything after, with the
// full process token. So the thread's own token is saved first and put
// back at the end, and RevertToSelf is used only when there was none.
// Should the thread's identity not be restored, the process ends: running
// on as the client, or with more rights than chosen, would be worse.
class ClientImpersonation {
 public:
  explicit ClientImpersonation(HANDLE pipe) noexcept;
  ~ClientImpersonation();
  ClientImpersonation(const ClientImpersonation&) = delete;
  ClientImpersonation& operator=(const ClientImpersonation&) = delete;

  // IsActive tells whether the thread acts as the client. When not, the
  // thread's identity is unchanged and the last error holds the code of
  // the call that failed: OpenThreadToken (the own token could not be
  // saved, so no impersonation was tried) or ImpersonateNamedPipeClient.
  bool IsActive() const noexcept { return active_; }

 private:
  ScopedHandle ownToken_;  // the thread's token before; null when it had none
  bool active_ = false;
};

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PROTOCOL_CLIENT_IMPERSONATION_H_
