// bench_pipes.cpp — see bench_pipes.h.
#include "bench_pipes.h"

#include <thread>
#include <utility>
#include <vector>

#include "ryipc.h"

namespace ryipcctl {
namespace {

// Exchange runs the four transfers of one request and reply in the order
// `side` sees them; `transfer(buffer, size, write)` moves one buffer.
template <typename Transfer>
bool Exchange(Side side, std::uint8_t* header, std::uint8_t* request, std::uint8_t* reply,
              DWORD size, Transfer transfer) {
  const bool requestIsWrite = side == Side::kClient;
  return transfer(header, RYIPC_HEADER_SIZE, requestIsWrite) &&
         (size == 0 || transfer(request, size, requestIsWrite)) &&
         transfer(header, RYIPC_HEADER_SIZE, !requestIsWrite) &&
         (size == 0 || transfer(reply, size, !requestIsWrite));
}

// SameCallsTransfer moves one buffer with exactly the system calls of the
// library's transfers: one WriteFile or ReadFile, the wait on the event
// (beside a cancel event), GetOverlappedResult, ResetEvent.
bool SameCallsTransfer(HANDLE pipe, void* buffer, DWORD size, bool write, HANDLE event) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD done = 0;
  BOOL ok = write ? ::WriteFile(pipe, buffer, size, &done, &overlapped)
                  : ::ReadFile(pipe, buffer, size, &done, &overlapped);
  if (!ok) {
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    if (::WaitForMultipleObjects(1, &event, FALSE, INFINITE) != WAIT_OBJECT_0) ::CancelIo(pipe);
    if (!::GetOverlappedResult(pipe, &overlapped, &done, TRUE)) return false;
  }
  if (!write && done != size) return false;
  ::ResetEvent(event);
  return true;
}

// MinimalTransfer moves one buffer with one ReadFile or WriteFile; only a
// transfer left pending waits, in GetOverlappedResult. ReadFile and
// WriteFile reset the event themselves as the I/O starts.
bool MinimalTransfer(HANDLE pipe, void* buffer, DWORD size, bool write, HANDLE event) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD done = 0;
  const BOOL ok = write ? ::WriteFile(pipe, buffer, size, &done, &overlapped)
                        : ::ReadFile(pipe, buffer, size, &done, &overlapped);
  if (!ok && (::GetLastError() != ERROR_IO_PENDING ||
              !::GetOverlappedResult(pipe, &overlapped, &done, TRUE))) {
    return false;
  }
  return done == size;
}

}  // namespace

bool PlainTransfer(HANDLE pipe, void* buffer, DWORD size, bool write, HANDLE event) {
  auto* at = static_cast<std::uint8_t*>(buffer);
  while (size != 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD done = 0;
    const BOOL ok = write ? ::WriteFile(pipe, at, size, &done, &overlapped)
                          : ::ReadFile(pipe, at, size, &done, &overlapped);
    if (!ok && ::GetLastError() != ERROR_IO_PENDING) return false;
    if (!::GetOverlappedResult(pipe, &overlapped, &done, TRUE) || done == 0) return false;
    at += done;
    size -= done;
  }
  return true;
}

bool SameCallsExchange(HANDLE pipe, std::uint8_t* header, std::uint8_t* request,
                       std::uint8_t* reply, DWORD size, Side side) {
  // The library makes an event for each exchange.
  const ryipc::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.IsValid()) return false;
  return Exchange(side, header, request, reply, size, [&](void* buffer, DWORD n, bool write) {
    return SameCallsTransfer(pipe, buffer, n, write, event.Get());
  });
}

bool MinimalFramedExchange(HANDLE pipe, HANDLE event, std::uint8_t* header, std::uint8_t* request,
                           std::uint8_t* reply, DWORD size, Side side) {
  return Exchange(side, header, request, reply, size, [&](void* buffer, DWORD n, bool write) {
    return MinimalTransfer(pipe, buffer, n, write, event);
  });
}

void ServeBarePipe(const std::wstring& name, DWORD connections, HANDLE ready,
                   const std::function<void(HANDLE instance, HANDLE event)>& serve) {
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  std::vector<ryipc::UniqueHandle> instances;
  for (DWORD i = 0; i < connections; ++i) {
    instances.emplace_back(::CreateNamedPipeW(path.c_str(),
                                              PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                              PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                              PIPE_UNLIMITED_INSTANCES, 4096, 4096, 5000, nullptr));
  }
  ::SetEvent(ready);
  std::vector<std::thread> threads;
  for (ryipc::UniqueHandle& owned : instances) {
    // Each thread owns its instance, which closes as its connection ends.
    threads.emplace_back([instance = std::move(owned), &serve] {
      const ryipc::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      OVERLAPPED overlapped{};
      overlapped.hEvent = event.Get();
      DWORD unused;
      if (::ConnectNamedPipe(instance.Get(), &overlapped) ||
          ::GetLastError() == ERROR_PIPE_CONNECTED ||
          (::GetLastError() == ERROR_IO_PENDING &&
           ::GetOverlappedResult(instance.Get(), &overlapped, &unused, TRUE))) {
        serve(instance.Get(), event.Get());
      }
    });
  }
  for (auto& t : threads) t.join();
}

ryipc::UniqueHandle OpenBarePipe(const std::wstring& name) {
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  ryipc::UniqueHandle pipe(INVALID_HANDLE_VALUE);
  for (int attempt = 0; attempt < 100 && !pipe.IsValid(); ++attempt) {
    pipe.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr));
    if (!pipe.IsValid()) ::WaitNamedPipeW(path.c_str(), 1000);
  }
  return pipe;
}

}  // namespace ryipcctl
