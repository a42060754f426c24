// pipe_pair.cpp — see pipe_pair.h.
#include "support/pipe_pair.h"

#include <string>

#include "support/pipe_names.h"

namespace testsupport {
namespace {

DWORD Flag(PipeIo io) { return io == PipeIo::kOverlapped ? FILE_FLAG_OVERLAPPED : 0; }

void CloseEnd(HANDLE& end) {
  // Keeps the last error of a failed Open for the caller to report.
  const DWORD error = ::GetLastError();
  if (end != INVALID_HANDLE_VALUE) ::CloseHandle(end);
  end = INVALID_HANDLE_VALUE;
  ::SetLastError(error);
}

}  // namespace

void PipePair::Close() {
  CloseClient();
  CloseServer();
}
void PipePair::CloseServer() { CloseEnd(server_); }
void PipePair::CloseClient() { CloseEnd(client_); }

bool PipePair::Open(PipeIo serverIo, PipeIo clientIo) {
  Close();
  const std::wstring path = PipePath(UniquePipeName());
  server_ = ::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | Flag(serverIo),
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                               5000, nullptr);
  if (server_ == INVALID_HANDLE_VALUE) return false;
  client_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          Flag(clientIo), nullptr);
  return client_ != INVALID_HANDLE_VALUE;
}

}  // namespace testsupport
