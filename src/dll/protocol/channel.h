// channel.h — all that one exchange needs of a connection: its pipe, the
// event of its transfers, and whether an earlier exchange stopped half-way.
#ifndef RYIPC_SRC_DLL_PROTOCOL_CHANNEL_H_
#define RYIPC_SRC_DLL_PROTOCOL_CHANNEL_H_

#include <utility>

#include "core/scoped.h"
#include "pipe/opened_pipe.h"

namespace ryipc {

// Channel carries the exchanges of one connection end, one at a time.
struct Channel {
  explicit Channel(OpenedPipe opened) noexcept
      : pipe(std::move(opened.pipe)), completionEvent(std::move(opened.completionEvent)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  ScopedHandle pipe;  // opened for overlapped I/O
  // The manual-reset event of every transfer on `pipe`. One exchange at a
  // time per channel, so no two transfers share it.
  ScopedHandle completionEvent;
  // Set while an exchange is begun and not ended: from the first byte of a
  // request that may have moved until its reply has been wholly read (the
  // client) or sent (the server). Frames carry no request id, so once an
  // exchange stops half-way the next one would meet the rest of this one;
  // the exports refuse such a channel with ERROR_BAD_PIPE until it is
  // closed.
  bool outOfStep = false;
};

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PROTOCOL_CHANNEL_H_
