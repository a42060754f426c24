// opened_pipe.h — what opening or accepting a connection hands up: the
// connected pipe end and the event of its transfers.
#ifndef RYIPC_SRC_DLL_PIPE_OPENED_PIPE_H_
#define RYIPC_SRC_DLL_PIPE_OPENED_PIPE_H_

#include "core/scoped.h"

namespace ryipc {

// OpenedPipe owns a pipe end opened for overlapped I/O and the manual-reset
// event that its transfers wait on. Empty (both handles absent) when the
// open or the accept failed.
struct OpenedPipe {
  ScopedHandle pipe;
  ScopedHandle completionEvent;

  bool IsOpen() const noexcept { return pipe.IsValid(); }
};

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_OPENED_PIPE_H_
