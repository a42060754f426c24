// legitimate_call.cpp — see legitimate_call.h.
#include "tool/legitimate_call.h"

#include <algorithm>

#include "support/events.h"
#include "support/pipe_names.h"
#include "support/reference_frame.h"
#include "unique_handle.h"

namespace tooltest {
namespace {

using testsupport::RawHeader;

class Deadline {
 public:
  explicit Deadline(DWORD timeoutMs) : end_(::GetTickCount64() + timeoutMs) {}
  DWORD Left() const {
    const ULONGLONG now = ::GetTickCount64();
    return now >= end_ ? 0 : static_cast<DWORD>(end_ - now);
  }

 private:
  ULONGLONG end_;
};

// Transfer moves one header, overlapped, and gives up when the deadline
// passes; the operation has ended when it returns either way.
bool Transfer(HANDLE pipe, RawHeader* header, bool write, const Deadline& deadline) {
  testsupport::ScopedEvent event;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  DWORD done = 0;
  const BOOL ok = write ? ::WriteFile(pipe, header, sizeof *header, &done, &overlapped)
                        : ::ReadFile(pipe, header, sizeof *header, &done, &overlapped);
  if (!ok) {
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    if (::WaitForSingleObject(event.Get(), deadline.Left()) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe, &overlapped);
    }
    if (!::GetOverlappedResult(pipe, &overlapped, &done, TRUE)) return false;
  }
  return done == sizeof *header;
}

// CallOnce makes one connection and one call on it.
bool CallOnce(const std::wstring& path, const Deadline& deadline) {
  ryipc::UniqueHandle client;
  while (!client.IsValid()) {
    if (deadline.Left() == 0) return false;
    client.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    // A wait of 0 would be the pipe's default, 5 s; a missing pipe is not
    // waited for at all.
    if (!client.IsValid() &&
        !::WaitNamedPipeW(path.c_str(), std::clamp<DWORD>(deadline.Left(), 1, 50)) &&
        ::GetLastError() == ERROR_FILE_NOT_FOUND) {
      ::Sleep(10);
    }
  }
  RawHeader request{};
  request.version = 1;
  request.code = 1;
  request.crc = testsupport::FrameCrc(request, nullptr, 0);
  RawHeader reply{};
  return Transfer(client.Get(), &request, true, deadline) &&
         Transfer(client.Get(), &reply, false, deadline) && reply.sizeOrStatus == 0;
}

}  // namespace

bool CallWithin(const std::wstring& pipe, DWORD timeoutMs) {
  return CallOnce(testsupport::PipePath(pipe), Deadline(timeoutMs));
}

}  // namespace tooltest
