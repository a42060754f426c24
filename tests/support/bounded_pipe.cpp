// bounded_pipe.cpp — see bounded_pipe.h.
#include "support/bounded_pipe.h"

#include "support/pipe_names.h"

namespace testsupport {
namespace {

// Drives one client end of a named pipe through overlapped calls. The constructor connects,
// StartWrite leaves a single write pending on write_ and writeBuffer_, and FinishWrite or Close
// reaps it, while Read uses an OVERLAPPED of its own so that both directions can be under way at
// once. Failures travel in the thread's last error, which callers must read before making another
// Windows call.
DWORD Remaining(DWORD start, DWORD timeoutMs) {
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  const DWORD spent = ::GetTickCount() - start;
  return spent < timeoutMs ? timeoutMs - spent : 0;
}

}  // namespace

BoundedPipe::BoundedPipe(const std::wstring& name, DWORD timeoutMs) {
  const std::wstring path = PipePath(name);
  const DWORD start = ::GetTickCount();
  for (;;) {
    pipe_.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe_.IsValid()) break;
    openError_ = ::GetLastError();
    // Busy while the server makes its next instance; any other error is
    // final.
    if (openError_ != ERROR_PIPE_BUSY) return;
    const DWORD left = Remaining(start, timeoutMs);
    // Zero must not reach WaitNamedPipeW, which takes it as the server's default time-out. A
    // successful wait reserves nothing: another client may take the instance first, hence the
    // loop.
    if (left == 0 ||
        (!::WaitNamedPipeW(path.c_str(), left) && ::GetLastError() != ERROR_PIPE_BUSY &&
         ::GetLastError() != ERROR_SEM_TIMEOUT)) {
      return;
    }
  }
  openError_ = 0;
  readEvent_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  writeEvent_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// A write under way is cancelled and reaped before its event closes.
BoundedPipe::~BoundedPipe() { Close(); }

void BoundedPipe::Close() {
  if (!IsValid()) return;
  if (writing_) {
    ::CancelIoEx(pipe_.Get(), &write_);
    DWORD unused = 0;
    ::GetOverlappedResult(pipe_.Get(), &write_, &unused, TRUE);
    writing_ = false;
  }
  pipe_.Reset(INVALID_HANDLE_VALUE);
}

bool BoundedPipe::Wait(OVERLAPPED& overlapped, DWORD timeoutMs, DWORD& transferred) {
  bool timedOut = false;
  // Cancelling is only a request; the operation may still complete normally.
  if (::WaitForSingleObject(overlapped.hEvent, timeoutMs) != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe_.Get(), &overlapped);
    timedOut = true;
  }
  // Reaped even after a cancel, so the OVERLAPPED and its buffer are free.
  const BOOL done = ::GetOverlappedResult(pipe_.Get(), &overlapped, &transferred, TRUE);
  const DWORD error = ::GetLastError();
  if (done) return true;  // it completed before the cancel took hold
  ::SetLastError(timedOut && error == ERROR_OPERATION_ABORTED ? WAIT_TIMEOUT : error);
  return false;
}

bool BoundedPipe::StartWrite(const Bytes& bytes) {
  // The previous write must be reaped before write_ and its buffer are reused; if it failed, its
  // error is returned here and nothing new starts.
  if (!FinishWrite()) return false;
  writeBuffer_ = bytes.value;
  write_ = OVERLAPPED{};
  write_.hEvent = writeEvent_.Get();
  ::ResetEvent(writeEvent_.Get());
  DWORD written = 0;
  if (::WriteFile(pipe_.Get(), writeBuffer_.data(), static_cast<DWORD>(writeBuffer_.size()),
                  &written, &write_) ||
      ::GetLastError() == ERROR_IO_PENDING) {
    // Set even when WriteFile completed at once, so FinishWrite collects the byte count the same
    // way in both cases.
    writing_ = true;
    return true;
  }
  return false;
}

bool BoundedPipe::FinishWrite(DWORD timeoutMs) {
  if (!writing_) return true;
  // Cleared first because Wait reaps the write on every path; a failure is therefore reported only
  // once.
  writing_ = false;
  DWORD written = 0;
  if (!Wait(write_, timeoutMs, written)) return false;
  if (written != writeBuffer_.size()) {
    ::SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

bool BoundedPipe::Read(void* buffer, DWORD size, DWORD timeoutMs) {
  const DWORD start = ::GetTickCount();
  auto* at = static_cast<std::uint8_t*>(buffer);
  while (size != 0) {
    OVERLAPPED read{};
    read.hEvent = readEvent_.Get();
    ::ResetEvent(readEvent_.Get());
    DWORD got = 0;
    if (!::ReadFile(pipe_.Get(), at, size, &got, &read)) {
      if (::GetLastError() != ERROR_IO_PENDING) return false;
      // Each further piece gets only what is left of the one time limit. On failure, bytes already
      // read stay in the buffer.
      if (!Wait(read, Remaining(start, timeoutMs), got)) return false;
    }
    // A read without bytes makes no progress and could loop for ever, so it counts as a closed
    // pipe.
    if (got == 0) {
      ::SetLastError(ERROR_BROKEN_PIPE);
      return false;
    }
    at += got;
    size -= got;
  }
  return true;
}

BoundedPipe::Move BoundedPipe::Watch(DWORD timeoutMs) {
  std::uint8_t byte = 0;
  if (Read(&byte, 1, timeoutMs)) return Move::kSentBytes;
  switch (::GetLastError()) {
    case WAIT_TIMEOUT: return Move::kNothing;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return Move::kClosed;
    default: return Move::kFailed;
  }
}

long long BoundedPipe::Available() const {
  DWORD available = 0;
  if (!::PeekNamedPipe(pipe_.Get(), nullptr, 0, nullptr, &available, nullptr)) return -1;
  return available;
}

}  // namespace testsupport
