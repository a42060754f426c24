// pipe_client.cpp — see pipe_client.h.
#include "support/pipe_client.h"

#include "support/pipe_names.h"

namespace testsupport {

// Opens a client end with a single attempt and tests its connection by a peek with no buffer,
// which takes no data out of the pipe and does not wait for any.
ryipc::UniqueHandle OpenClient(const std::wstring& name) {
  return ryipc::UniqueHandle(::CreateFileW(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
}

DWORD PeekError(HANDLE client) {
  DWORD available = 0;
  if (::PeekNamedPipe(client, nullptr, 0, nullptr, &available, nullptr)) return ERROR_SUCCESS;
  return ::GetLastError();
}

}  // namespace testsupport
