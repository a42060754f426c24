// pipe_pair.h — both ends of a new, connected pipe, for tests that drive
// transfers or checks on a real pipe within one process.
#ifndef RYIPC_TESTS_SUPPORT_PIPE_PAIR_H_
#define RYIPC_TESTS_SUPPORT_PIPE_PAIR_H_

#include <windows.h>

#include "unique_handle.h"

namespace testsupport {

enum class PipeIo { kSynchronous, kOverlapped };

// PipePair owns a server end with the modes of the library's servers
// (message type, byte reads, one instance) under a name of its own, and a
// client end connected to it; each end is overlapped or not as asked.
class PipePair {
 public:
  // Open makes the pair; false (with the last error) when either end fails.
  bool Open(PipeIo serverIo, PipeIo clientIo);
  void Close();
  // CloseServer and CloseClient close one end now, as a peer that goes
  // away does.
  void CloseServer();
  void CloseClient();
  HANDLE Server() const { return server_.Get(); }
  HANDLE Client() const { return client_.Get(); }

 private:
  // Closing an end keeps the last error of a failed Open for the caller.
  ryipc::UniqueHandle server_{INVALID_HANDLE_VALUE};
  ryipc::UniqueHandle client_{INVALID_HANDLE_VALUE};
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_PIPE_PAIR_H_
