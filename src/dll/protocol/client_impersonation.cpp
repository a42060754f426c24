// client_impersonation.cpp — impersonating a pipe client around the
// thread's own token.
#include "protocol/client_impersonation.h"

#include "core/last_error.h"

namespace ryipc {

ClientImpersonation::ClientImpersonation(HANDLE pipe) noexcept {
  HANDLE own = nullptr;
  // Opened as the process, since the thread's current identity need not be
  // allowed to open its own token. TOKEN_IMPERSONATE is what SetThreadToken
  // needs to put it back.
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_IMPERSONATE, TRUE /* open as self */, &own)) {
    if (::GetLastError() != ERROR_NO_TOKEN) return;  // could not be put back
    own = nullptr;                                   // the thread acts as the process
  }
  ownToken_.Reset(own);
  active_ = ::ImpersonateNamedPipeClient(pipe) != FALSE;
}

ClientImpersonation::~ClientImpersonation() {
  if (!active_) return;
  const KeepLastError keep;
  const BOOL restored =
      ownToken_.IsValid() ? ::SetThreadToken(nullptr, ownToken_.Get()) : ::RevertToSelf();
  if (!restored) ::TerminateProcess(::GetCurrentProcess(), 1);
}

}  // namespace ryipc
