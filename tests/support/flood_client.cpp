// flood_client.cpp — see flood_client.h.
#include "support/flood_client.h"

#include "support/events.h"
#include "support/pipe_names.h"
#include "support/timeouts.h"

namespace testsupport {

RawHeader EmptyRequest(std::uint32_t code) {
  RawHeader header{};
  header.version = 1;
  header.code = code;
  header.crc = FrameCrc(header, nullptr, 0);
  return header;
}

FloodClient::FloodClient(const std::wstring& name, Replies replies) {
  const std::wstring path = PipePath(name);
  // Every instance is busy until the server has accepted the last client
  // and made the next: wait for it then.
  for (;;) {
    pipe_.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe_.IsValid() || ::GetLastError() != ERROR_PIPE_BUSY ||
        !::WaitNamedPipeW(path.c_str(), kActionTimeoutMs)) {
      break;
    }
  }
  if (!pipe_.IsValid()) return;
  running_ = replies == Replies::kRead ? 2 : 1;
  writer_ = std::thread([this] {
    RawHeader request = EmptyRequest();
    while (!stop_ && Transfer(&request, true)) ++requests_;
    --running_;
  });
  if (replies == Replies::kRead) {
    reader_ = std::thread([this] {
      RawHeader reply{};
      while (!stop_ && Transfer(&reply, false)) ++replies_;
      --running_;
    });
  }
}

FloodClient::~FloodClient() {
  stop_ = true;
  // A transfer that began just after a cancel could wait for ever on a
  // pipe that nobody empties or fills: cancel until both threads are done.
  while (running_ > 0) {
    ::CancelIoEx(pipe_.Get(), nullptr);
    ::Sleep(1);
  }
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) reader_.join();
}

bool FloodClient::Transfer(RawHeader* header, bool write) {
  ScopedEvent event;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  DWORD done = 0;
  const BOOL ok = write ? ::WriteFile(pipe_.Get(), header, sizeof *header, &done, &overlapped)
                        : ::ReadFile(pipe_.Get(), header, sizeof *header, &done, &overlapped);
  if (!ok && (::GetLastError() != ERROR_IO_PENDING ||
              !::GetOverlappedResult(pipe_.Get(), &overlapped, &done, TRUE))) {
    return false;
  }
  return done == sizeof *header;
}

}  // namespace testsupport
