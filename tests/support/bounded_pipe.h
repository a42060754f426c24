// bounded_pipe.h — a client end of a named pipe on which every wait ends
// within a bound, for tests that play a client whom the server may never
// answer, or may answer while the client is still writing.
#ifndef RYIPC_TESTS_SUPPORT_BOUNDED_PIPE_H_
#define RYIPC_TESTS_SUPPORT_BOUNDED_PIPE_H_

#include <windows.h>

#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/timeouts.h"
#include "unique_handle.h"

namespace testsupport {

// BoundedPipe opens "\\.\pipe\<name>" for overlapped I/O. A write goes on in
// the background while the test reads, since a server answers the first of
// several frames before it has read the rest; reads and watches end after
// their time-out however the server behaves.
class BoundedPipe {
 public:
  // Opens the pipe, waiting up to `timeoutMs` while every instance is busy.
  explicit BoundedPipe(const std::wstring& name, DWORD timeoutMs = kActionTimeoutMs);
  ~BoundedPipe();
  BoundedPipe(const BoundedPipe&) = delete;
  BoundedPipe& operator=(const BoundedPipe&) = delete;

  bool IsValid() const { return pipe_.IsValid(); }
  // OpenError is the last error of a failed open.
  DWORD OpenError() const { return openError_; }
  HANDLE Get() const { return pipe_.Get(); }
  // Close closes the end now, as a client that goes away does; a write
  // still under way is cancelled first.
  void Close();

  // StartWrite starts writing `bytes` with one WriteFile; one write at a
  // time. False (with the last error) when it failed at once.
  bool StartWrite(const Bytes& bytes);
  // FinishWrite waits up to `timeoutMs` for that write: true when every
  // byte was written; else false with the write's error, or WAIT_TIMEOUT
  // (the write is then cancelled). True at once when no write was started.
  bool FinishWrite(DWORD timeoutMs = kActionTimeoutMs);

  // Read reads exactly `size` bytes within `timeoutMs` in all; false with
  // the pipe's error, or WAIT_TIMEOUT.
  bool Read(void* buffer, DWORD size, DWORD timeoutMs = kActionTimeoutMs);

  // Watch waits up to `timeoutMs` for the server's next move: it closes its
  // end (109, 232 or 233), sends a byte (which is consumed), or does
  // nothing; kFailed is any other failure of the read.
  enum class Move { kClosed, kSentBytes, kNothing, kFailed };
  Move Watch(DWORD timeoutMs);

  // Available returns the bytes waiting to be read, or -1 when the peek
  // fails (the server has closed).
  long long Available() const;

 private:
  // Wait waits for the operation `overlapped` and reaps it; a time-out
  // cancels it. Returns its byte count, or false with the error.
  bool Wait(OVERLAPPED& overlapped, DWORD timeoutMs, DWORD& transferred);

  ryipc::UniqueHandle pipe_{INVALID_HANDLE_VALUE};
  DWORD openError_ = 0;
  ryipc::UniqueHandle readEvent_;
  ryipc::UniqueHandle writeEvent_;
  OVERLAPPED write_{};
  bool writing_ = false;
  std::vector<std::uint8_t> writeBuffer_;  // alive while the write is
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_BOUNDED_PIPE_H_
