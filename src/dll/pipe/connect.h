// connect.h — opening the client end of a server's pipe.
#ifndef RYIPC_SRC_DLL_PIPE_CONNECT_H_
#define RYIPC_SRC_DLL_PIPE_CONNECT_H_

#include <windows.h>

#include <string>

#include "pipe/opened_pipe.h"

namespace ryipc {

// ClientPipePath composes "\\.\pipe\<pipeName>" for a null serverName, else
// "\\<serverName>\pipe\<pipeName>". The names are used as they are. Throws
// std::bad_alloc.
template <typename CharT>
std::basic_string<CharT> ClientPipePath(const CharT* serverName, const CharT* pipeName);

// kClientOpenFlags are the flags of the client's CreateFile: overlapped,
// for the cancellable transfers, and a security quality of service of
// identification. At that level whoever holds the server end (the server,
// or a process that took the name first, or any host named as the server)
// can learn who the client is and check its access, but cannot act as the
// client; the server's access check needs no more (impersonating, opening
// the thread token and AccessCheck work on an identification token).
constexpr DWORD kClientOpenFlags =
    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// BusyBudget is the time left for waiting on a busy pipe. It starts at the
// caller's timeout, which keeps WaitNamedPipe's meaning for the first wait
// (0: the server's default, 0xFFFFFFFF: no limit); 1 means "try once more,
// never wait".
class BusyBudget {
 public:
  explicit BusyBudget(DWORD timeout) noexcept : remaining_(timeout) {}
  // CanWait tells whether another wait may start.
  bool CanWait() const noexcept { return remaining_ != 1; }
  DWORD Remaining() const noexcept { return remaining_; }
  // Spend charges one wait that began at tick `start` and ended at `now`,
  // plus 1 ms so every pass costs something. Unsigned arithmetic keeps a
  // wrap of the tick counter harmless. Once spent, the budget is 1, never
  // 0, so only the first wait can mean the server's default.
  void Spend(DWORD start, DWORD now) noexcept {
    const DWORD used = now - start + 1;
    remaining_ = remaining_ <= used ? 1 : remaining_ - used;
  }

 private:
  DWORD remaining_;
};

// OpenClientPipe opens the pipe for overlapped I/O, waiting within
// `timeout` while every instance is busy, and makes the completion event of
// its transfers. Narrow names are widened from the ANSI code page
// (WidenName, CP_ACP) and then checked and opened as wide ones, with the
// wide system calls.
// Returns both, or an empty OpenedPipe with the last error set:
// ERROR_INVALID_NAME, with nothing opened, for names that leave the pipe
// namespace (StaysInPipeNamespace) and narrow names that do not convert
// cleanly; the open's or the wait's code
// (ERROR_PIPE_BUSY when the budget is spent), ERROR_UNIDENTIFIED_ERROR when
// the path cannot be built, the system's code when the event cannot be made
// (before anything is opened). Nothing is left open on failure.
template <typename CharT>
OpenedPipe OpenClientPipe(const CharT* serverName, const CharT* pipeName, DWORD timeout) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_CONNECT_H_
