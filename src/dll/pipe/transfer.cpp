// transfer.cpp — the wait, cancel and reap of every pipe operation.
#include "pipe/transfer.h"

namespace ryipc {
namespace {

// Transfer is the shape both directions share; `start` issues the one
// ReadFile or WriteFile.
template <typename Start>
bool Transfer(HANDLE pipe, DWORD count, HANDLE event, const Stops& stops, bool exactCount,
              bool* waited, DWORD* moved, Start start) noexcept {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD transferred = 0;
  if (moved != nullptr) *moved = 0;
  if (!start(overlapped, transferred)) {
    // Any code but "pending" is the failure itself, left as the system set it.
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    if (waited != nullptr) *waited = true;
    if (!WaitForOverlapped(pipe, overlapped, stops, transferred)) return false;
  }
  if (moved != nullptr) *moved = transferred;
  // A pipe in byte mode may hand over less than was asked for; the frame
  // format has no way to resume, so a short read is malformed data.
  if (exactCount && transferred != count) {
    ::SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // The event is left as the system left it, signalled or not: ReadFile and
  // WriteFile reset it as the next transfer on it starts.
  return true;
}

}  // namespace

bool WaitForOverlapped(HANDLE pipe, OVERLAPPED& overlapped, const Stops& stops,
                       DWORD& transferred) noexcept {
  // Without a stop there is nothing to wait for beside the operation, and
  // GetOverlappedResult below waits for that itself.
  HANDLE waits[3] = {overlapped.hEvent};
  DWORD count = 1;
  if (stops.closed != nullptr) waits[count++] = stops.closed;
  if (stops.cancel != nullptr) waits[count++] = stops.cancel;
  DWORD waitError = ERROR_SUCCESS;
  if (count > 1) {
    const DWORD woken = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) {
      // Stopped, or the wait itself failed (a bad cancelEvent): stop the
      // I/O, then reap it below. CancelIo acts on this thread's I/O only,
      // which is why the thread that started the operation waits for it.
      if (woken == WAIT_FAILED) waitError = ::GetLastError();
      ::CancelIo(pipe);
    }
  }
  // Waits until the operation has really ended, so the OVERLAPPED and the
  // buffer are never left to the system after return.
  const bool completed = ::GetOverlappedResult(pipe, &overlapped, &transferred, TRUE) != FALSE;
  // An operation that the failed wait cancelled reports the wait's failure:
  // nobody asked for a cancel.
  if (!completed && waitError != ERROR_SUCCESS && ::GetLastError() == ERROR_OPERATION_ABORTED) {
    ::SetLastError(waitError);
  }
  return completed;
}

bool WritePipe(HANDLE pipe, const void* buffer, DWORD count, HANDLE event, const Stops& stops,
               bool* waited) noexcept {
  if (waited != nullptr) *waited = false;
  return Transfer(pipe, count, event, stops, false, waited, nullptr,
                  [&](OVERLAPPED& overlapped, DWORD& transferred) {
                    return ::WriteFile(pipe, buffer, count, &transferred, &overlapped) != FALSE;
                  });
}

bool ReadPipe(HANDLE pipe, void* buffer, DWORD count, HANDLE event, const Stops& stops,
              DWORD* moved) noexcept {
  return Transfer(pipe, count, event, stops, true, nullptr, moved,
                  [&](OVERLAPPED& overlapped, DWORD& transferred) {
                    return ::ReadFile(pipe, buffer, count, &transferred, &overlapped) != FALSE;
                  });
}

HANDLE CreateCompletionEvent() noexcept {
  return ::CreateEventW(nullptr, TRUE /* manual reset */, FALSE, nullptr);
}

}  // namespace ryipc
