// transfer.h — whole-buffer overlapped reads and writes on a pipe, each
// ended by the caller's cancel event or by the close of its handle.
#ifndef RYIPC_SRC_DLL_PIPE_TRANSFER_H_
#define RYIPC_SRC_DLL_PIPE_TRANSFER_H_

#include <windows.h>

namespace ryipc {

// Stops are the events that end a wait, each optional and only waited on:
// the caller's cancel event and the close event of the handle the wait runs
// for. Either ends it with ERROR_OPERATION_ABORTED; the top layer, which
// knows the handle, tells a close from a cancel.
struct Stops {
  // From the caller's cancel event alone, as most waits have it.
  Stops(HANDLE cancelEvent = nullptr, HANDLE closeEvent = nullptr) noexcept  // NOLINT
      : cancel(cancelEvent), closed(closeEvent) {}
  HANDLE cancel;
  HANDLE closed;
};

// WritePipe writes `count` bytes (at least 1) from `buffer` to `pipe`, a
// handle opened for overlapped I/O, with one WriteFile, and waits until the
// system reports the write complete; a write that completes at once takes
// no wait. `event` is the caller's manual-reset completion event, reused
// from one transfer to the next without being reset: the transfer leaves it
// as the system left it, and the next ReadFile or WriteFile on it resets it
// as its I/O starts.
// `stops` end a pending wait: the I/O is cancelled and reaped before
// return.
// Returns true on success; false with the thread's last error set to the
// system's code (ERROR_OPERATION_ABORTED after a cancellation).
// `waited` (optional) tells whether the write had to wait: one the system
// refused at once moved no byte, while a waiting write is queued whole and
// its reader may take part of it before a failure or a cancel ends it.
bool WritePipe(HANDLE pipe, const void* buffer, DWORD count, HANDLE event, const Stops& stops,
               bool* waited = nullptr) noexcept;

// ReadPipe reads exactly `count` bytes (at least 1) into `buffer` with one
// ReadFile, as WritePipe writes. A read that completes with fewer bytes
// fails with ERROR_INVALID_DATA.
// A read ends as soon as any byte arrives, so a read that fails otherwise
// (cancelled, the pipe broken) has taken nothing from the pipe.
// `moved` (optional) receives how many bytes the read took: `count` on
// success, fewer for a short read, 0 for a read that failed before anything
// arrived or that met a zero-length message. A message pipe hands such a
// message over as a read of 0 bytes, which fails with ERROR_INVALID_DATA as
// any short read does; only the count tells that nothing of a frame was
// taken.
bool ReadPipe(HANDLE pipe, void* buffer, DWORD count, HANDLE event, const Stops& stops,
              DWORD* moved = nullptr) noexcept;

// CreateCompletionEvent makes the unnamed, manual-reset, non-signalled
// event of one connection's transfers; null with the system's last error on
// failure.
HANDLE CreateCompletionEvent() noexcept;

// WaitForOverlapped waits for an operation started on `pipe` with
// `overlapped` (its hEvent set) until it completes or one of `stops` is
// signalled or the wait fails; in the last two cases it cancels the
// thread's I/O on `pipe`. Either way it returns only once the
// operation has ended, with GetOverlappedResult's verdict: a completed
// operation wins over a late cancellation, and one that a failed wait
// cancelled fails with the wait's code (ERROR_INVALID_HANDLE for a bad
// cancel event), not with ERROR_OPERATION_ABORTED. `transferred` receives
// the byte count.
bool WaitForOverlapped(HANDLE pipe, OVERLAPPED& overlapped, const Stops& stops,
                       DWORD& transferred) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_TRANSFER_H_
