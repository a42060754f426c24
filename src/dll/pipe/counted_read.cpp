// counted_read.cpp — the one ReadFile of ReadPipe, with its byte count kept.
#include "pipe/counted_read.h"

#include "core/last_error.h"
#include "pipe/transfer.h"

namespace ryipc {

bool ReadPipeCounted(HANDLE pipe, void* buffer, DWORD count, HANDLE event, HANDLE cancelEvent,
                     DWORD& moved) noexcept {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD transferred = 0;
  moved = 0;
  if (!::ReadFile(pipe, buffer, count, &transferred, &overlapped)) {
    // Any code but "pending" is the failure itself. Neither it nor a wait
    // that failed took anything: a read ends as soon as a byte arrives.
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    if (!WaitForOverlapped(pipe, overlapped, cancelEvent, transferred)) return false;
  }
  moved = transferred;
  // As in ReadPipe: the frame format cannot resume a short read.
  if (transferred != count) return Fail(ERROR_INVALID_DATA);
  // The event is left as the system left it, as ReadPipe leaves it.
  return true;
}

}  // namespace ryipc
