// pipe_client.h — a plain client end of a named pipe, opened by hand, and
// what a peek on it tells of its connection.
#ifndef RYIPC_TESTS_SUPPORT_PIPE_CLIENT_H_
#define RYIPC_TESTS_SUPPORT_PIPE_CLIENT_H_

#include <windows.h>

#include <string>

#include "unique_handle.h"

namespace testsupport {

// OpenClient opens a plain client end of "\\.\pipe\<name>" for reading and
// writing, without waiting for a free instance; on failure the owner holds
// INVALID_HANDLE_VALUE and the last error is CreateFileW's.
ryipc::UniqueHandle OpenClient(const std::wstring& name);

// PeekError is ERROR_SUCCESS while `client` is connected to a server end,
// else the code with which a peek fails.
DWORD PeekError(HANDLE client);

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_PIPE_CLIENT_H_
