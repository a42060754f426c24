// hostile_clients.cpp — see hostile_clients.h.
#include "tool/hostile_clients.h"

#include <memory>

#include "support/bytes.h"
#include "support/pipe_names.h"
#include "support/raw_pipe.h"
#include "support/timeouts.h"
#include "unique_handle.h"

namespace tooltest {
namespace {

using testsupport::RawHeader;
using testsupport::RawPipe;

// Occupies a server's pipe from several threads, each playing one client. A thread waits for a
// free instance, does its part, counts itself in inPlace_ and then holds its connection until
// stop_ is set; a reconnecting one loops instead. A test constructs the object, calls
// WaitUntilInPlace before it relies on the connections being taken, and lets the destructor end
// them.
constexpr DWORD kLargest = 65536;

RawHeader Request(DWORD requestSize, DWORD replyCapacity) {
  RawHeader header{};
  header.version = 1;
  header.code = 1;
  header.sizeOrStatus = requestSize;
  header.capacityOrSize = replyCapacity;
  return header;
}

}  // namespace

const char* HostilityName(Hostility hostility) {
  switch (hostility) {
    case Hostility::kSilent: return "silent";
    case Hostility::kHeaderOnly: return "header only";
    case Hostility::kUnreadReply: return "unread 64 KiB reply";
    case Hostility::kReconnecting: return "reconnecting";
  }
  return "";
}

HostileClients::HostileClients(const std::wstring& pipe, Hostility hostility, unsigned count)
    : count_(count) {
  for (unsigned i = 0; i < count; ++i) {
    // pipe is captured by value, since the thread outlives the constructor's reference. threads_
    // is the last member, so stop_ and inPlace_ exist before a thread uses them.
    threads_.emplace_back([this, pipe, hostility] { Run(pipe, hostility); });
  }
}

HostileClients::~HostileClients() {
  ::SetEvent(stop_.Get());
  for (std::thread& thread : threads_) thread.join();
}

bool HostileClients::WaitUntilInPlace() const {
  // The sum of the sleeps stands in for a clock, so the limit is approximate; with a count_ of 0
  // this returns true at once.
  for (DWORD waited = 0; inPlace_ < count_; waited += 10) {
    if (waited >= testsupport::kActionTimeoutMs) return false;
    ::Sleep(10);
  }
  return true;
}

void HostileClients::Run(const std::wstring& pipe, Hostility hostility) {
  const std::wstring path = testsupport::PipePath(pipe);
  if (hostility == Hostility::kReconnecting) return Reconnect(path);
  std::unique_ptr<RawPipe> client;
  while (!client) {
    client = std::make_unique<RawPipe>(testsupport::kClientEnd, pipe);
    if (!client->IsValid()) {
      client.reset();
      if (!AwaitInstance(path)) return;
    }
  }
  if (hostility == Hostility::kHeaderOnly) {
    // Announces 1000 bytes that never follow.
    const RawHeader header = Request(1000, 0);
    client->Write(&header, sizeof header);
  } else if (hostility == Hostility::kUnreadReply) {
    // Answered with all 64 KiB by the echo handler; the write of the
    // payload returns once the server has read it.
    const testsupport::Bytes payload(std::vector<std::uint8_t>(kLargest, 'x'));
    client->WriteFrame(Request(kLargest, kLargest), payload);
  }
  ++inPlace_;
  ::WaitForSingleObject(stop_.Get(), INFINITE);
}

bool HostileClients::AwaitInstance(const std::wstring& path) const {
  // Every instance busy, or the next one not made yet.
  if (!::WaitNamedPipeW(path.c_str(), 20) && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    ::Sleep(10);
  }
  // True means only that the caller may try again, not that an instance is free.
  return !stop_.IsSet();
}

void HostileClients::Reconnect(const std::wstring& path) {
  // Counts the client once, however often it returns: one client on its third connection would
  // otherwise pass for three in place.
  bool counted = false;
  while (!stop_.IsSet()) {
    // Overlapped, so that the read that the server's close ends wakes the
    // client at once.
    const ryipc::UniqueHandle client(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                                   nullptr));
    if (!client.IsValid()) {
      AwaitInstance(path);
      continue;
    }
    if (!counted) {
      counted = true;
      ++inPlace_;
    }
    testsupport::ScopedEvent closed;
    OVERLAPPED overlapped{};
    overlapped.hEvent = closed.Get();
    char byte = 0;
    DWORD read = 0;
    if (!::ReadFile(client.Get(), &byte, 1, &read, &overlapped) &&
        ::GetLastError() == ERROR_IO_PENDING) {
      const HANDLE waits[2] = {closed.Get(), stop_.Get()};
      // On stop the read is cancelled and still waited for, as overlapped and byte live in this
      // scope and must outlast the operation.
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIoEx(client.Get(), &overlapped);
      }
      ::GetOverlappedResult(client.Get(), &overlapped, &read, TRUE);
    }
  }
}

}  // namespace tooltest
