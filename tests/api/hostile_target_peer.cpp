// hostile_target_peer.cpp — the server that the hostile-peer tests attack,
// run as a peer process: HostileTarget PIPE KEY serves every connection on
// PIPE on a thread of its own, with the key given as 32 hex digits (none
// for an empty KEY), until the test sets its stop event.
//
// Each connection is served until RyIpcInvoke fails, then closed, so a
// connection that a client has put out of step is given up rather than
// read on. The stop event is both the cancel event of every wait and
// looked at between calls, so a client that keeps its pipe full cannot hold
// a connection past the stop.
#include <windows.h>

#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hostile_target.h"
#include "ryipc.h"
#include "support/bytes.h"
#include "support/events.h"
#include "support/handle_census.h"
#include "support/peers.h"
#include "unique_handle.h"

namespace {

struct Target {
  HANDLE stop = nullptr;
  std::vector<BYTE> key;  // empty: in clear
  std::atomic<long> connections{0};
  std::atomic<long> acceptFailures{0};
  std::atomic<long> threadFailures{0};
  std::atomic<long> acceptCalls{0};
  std::atomic<long> accepting{0};
};

bool IsSet(HANDLE event) { return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// CommitCharge is the process's private bytes: PagefileUsage, which Wine
// keeps, rather than the PrivateUsage of the longer form, which it leaves 0.
std::uint64_t CommitCharge() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PagefileUsage;
}

DWORD WINAPI Handler(void* context, DWORD code, const void* request, DWORD requestSize, void* reply,
                     DWORD replyCapacity, DWORD* replySize) {
  const Target& target = *static_cast<const Target*>(context);
  if (code == hostile::kCensusCode) {
    hostile::CensusReport report{};
    if (replyCapacity < sizeof report) return ERROR_INSUFFICIENT_BUFFER;
    report.connections = static_cast<std::uint32_t>(target.connections.load());
    report.handles = static_cast<std::uint32_t>(testsupport::CountOpenHandles());
    report.privateBytes = CommitCharge();
    report.acceptFailures = static_cast<std::uint32_t>(target.acceptFailures.load());
    report.threadFailures = static_cast<std::uint32_t>(target.threadFailures.load());
    report.acceptCalls = static_cast<std::uint32_t>(target.acceptCalls.load());
    report.accepting = static_cast<std::uint32_t>(target.accepting.load());
    std::memcpy(reply, &report, sizeof report);
    *replySize = sizeof report;
    return ERROR_SUCCESS;
  }
  // The echo rule of hostile_target.h, on the library's buffers.
  const DWORD size = requestSize <= replyCapacity ? requestSize : replyCapacity;
  if (size != 0) std::memmove(reply, request, size);
  *replySize = size;
  return requestSize <= replyCapacity ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER;
}

struct Connection {
  Target* target;
  ClientHandle handle;
  ryipc::UniqueHandle thread;  // its own, closed by the thread before it serves
};

DWORD WINAPI Serve(void* parameter) {
  Connection* const connection = static_cast<Connection*>(parameter);
  Target& target = *connection->target;
  // Closed here rather than by the accept loop, so a census that this
  // connection asks for never counts it.
  connection->thread.Reset();
  const bool keyed =
      target.key.empty() || RyIpcSetClientPrivacy(connection->handle, target.key.data());
  if (keyed) {
    while (!IsSet(target.stop) && RyIpcInvoke(connection->handle, &target, Handler, target.stop)) {
    }
  }
  RyIpcCloseClient(connection->handle);
  delete connection;
  --target.connections;  // only once its handles are closed
  return 0;
}

// ServeOnItsOwnThread hands a new connection to a thread; without one, the
// connection is closed and the server goes on.
void ServeOnItsOwnThread(Target& target, ClientHandle handle) {
  ++target.connections;
  auto* connection = new Connection{&target, handle, ryipc::UniqueHandle()};
  // Small stacks: hundreds of idle connections each hold a thread. It
  // starts once it knows its handle.
  const HANDLE thread =
      ::CreateThread(nullptr, 64 * 1024, Serve, connection,
                     STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) {
    std::fprintf(stderr, "target: no thread for a connection (error %lu); closing it\n",
                 ::GetLastError());
    ++target.threadFailures;
    RyIpcCloseClient(handle);
    delete connection;
    --target.connections;
    return;
  }
  connection->thread.Reset(thread);
  ::ResumeThread(thread);
}

}  // namespace

RYIPC_PEER_MAIN(HostileTarget) {
  if (args.size() != 2) return hostile::kBadArguments;
  const std::wstring& pipeName = args[0];
  // Left to the process's end should a connection outlive the stop, since
  // its thread still reads it.
  Target& target = *new Target;
  if (!args[1].empty()) {
    target.key = testsupport::FromHex(std::string(args[1].begin(), args[1].end())).value;
    if (target.key.size() != RYIPC_KEY_SIZE) return hostile::kBadArguments;
  }
  const testsupport::ScopedEvent stop(hostile::StopEvent(pipeName));
  const testsupport::ScopedEvent ready(hostile::ReadyEvent(pipeName));
  target.stop = stop.Get();

  const ServerHandle server = RyIpcCreateServerEx(pipeName.c_str(), nullptr, 0);
  if (server == nullptr) {
    std::fprintf(stderr, "target: RyIpcCreateServerEx failed with %lu\n", ::GetLastError());
    return hostile::kServerFailed;
  }
  ::SetEvent(ready.Get());
  while (!IsSet(target.stop)) {
    ++target.acceptCalls;
    target.accepting = 1;
    const ClientHandle handle = RyIpcWaitForConnect(server, target.stop);
    target.accepting = 0;
    if (handle != 0) {
      ServeOnItsOwnThread(target, handle);
      continue;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_OPERATION_ABORTED && IsSet(target.stop)) break;
    std::fprintf(stderr, "target: RyIpcWaitForConnect failed with %lu\n", error);
    ++target.acceptFailures;
    ::Sleep(10);  // not a spin, should the failure last
  }

  // Every connection ends at the stop: its wait is cancelled, or it sees
  // the event before its next call.
  const DWORD start = ::GetTickCount();
  while (target.connections.load() != 0 &&
         ::GetTickCount() - start < testsupport::kActionTimeoutMs) {
    ::Sleep(5);
  }
  RyIpcCloseServer(server);
  if (target.connections.load() != 0) return hostile::kConnectionsLeft;
  delete &target;
  return 0;
}
