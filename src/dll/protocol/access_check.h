// access_check.h — whether a pipe's client holds rights on a descriptor.
#ifndef RYIPC_SRC_DLL_PROTOCOL_ACCESS_CHECK_H_
#define RYIPC_SRC_DLL_PROTOCOL_ACCESS_CHECK_H_

#include <windows.h>

namespace ryipc {

// DesiredAccessOf returns the rights a request code asks for: FILE_READ_DATA
// for RYIPC_CODE_ACCESS_READ, FILE_WRITE_DATA for RYIPC_CODE_ACCESS_WRITE,
// both for both, 0 when the code asks for no check.
DWORD DesiredAccessOf(DWORD code) noexcept;

// CheckClientAccess impersonates the client of `pipe` and checks its token
// against `security` (generic rights mapped as for files) for
// `desiredAccess`. Before this returns the thread has its own identity
// back: the token it impersonated before, or none (ClientImpersonation).
// "Could not check" and "denied" are kept apart: it returns false with the
// failing call's code (OpenThreadToken of the thread's own token,
// ImpersonateNamedPipeClient, OpenThreadToken of the client's, or
// AccessCheck) when the check could not run, and true otherwise, with
// `granted` telling the verdict.
bool CheckClientAccess(HANDLE pipe, PSECURITY_DESCRIPTOR security, DWORD desiredAccess,
                       bool& granted) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PROTOCOL_ACCESS_CHECK_H_
