// pipe_pair.cpp — see pipe_pair.h.
#include "support/pipe_pair.h"

#include <string>

#include "support/pipe_names.h"

namespace testsupport {
namespace {

// Makes a connected pipe inside one process: Open creates the server end under a fresh name, then
// opens the client end against it. The server must come first, since the client's OPEN_EXISTING
// needs an instance to find.
DWORD Flag(PipeIo io) { return io == PipeIo::kOverlapped ? FILE_FLAG_OVERLAPPED : 0; }

}  // namespace

void PipePair::Close() {
  CloseClient();
  CloseServer();
}
void PipePair::CloseServer() { server_.Reset(INVALID_HANDLE_VALUE); }
void PipePair::CloseClient() { client_.Reset(INVALID_HANDLE_VALUE); }

bool PipePair::Open(PipeIo serverIo, PipeIo clientIo) {
  Close();
  const std::wstring path = PipePath(UniquePipeName());
  server_.Reset(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | Flag(serverIo),
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096,
                                   4096, 5000, nullptr));
  if (!server_.IsValid()) return false;
  client_.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              Flag(clientIo), nullptr));
  // When only the client fails, the server end stays open until Close, the next Open or
  // destruction.
  return client_.IsValid();
}

}  // namespace testsupport
