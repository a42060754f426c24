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
// `desiredAccess`. The thread is itself again before this returns.
// "Could not check" and "denied" are kept apart: it returns false with the
// failing call's code (ImpersonateNamedPipeClient, OpenThreadToken or
// AccessCheck) when the check could not run, and true otherwise, with
// `granted` telling the verdict.
bool CheckClientAccess(HANDLE pipe, PSECURITY_DESCRIPTOR security, DWORD desiredAccess,
                       bool& granted) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PROTOCOL_ACCESS_CHECK_H_
