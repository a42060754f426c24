// fault_peer.cpp — the peer process of the fault scenarios, and the test's
// side of its rounds.
#include "faults/fault_peer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ryipc.h"
#include "support/pipe_names.h"
#include "support/timeouts.h"

namespace testsupport {

const BYTE kFaultKey[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                            0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

namespace {

constexpr int kBadArguments = 90;
constexpr int kNoChannel = 91;

std::wstring RoundPipeName(const std::wstring& baseName, LONG round) {
  return baseName + L"." + std::to_wstring(round);
}

std::wstring MappingName(const std::wstring& baseName) { return EventName(baseName, L"order"); }

// The peer's own side stays out of the test's way: whatever it cannot do
// it says on standard error and goes on, and the test judges only what its
// own exports did.
void Report(const char* what) {
  std::fprintf(stderr, "fault peer: %s failed with %lu\n", what, ::GetLastError());
}

DWORD WINAPI Echo(void*, DWORD, const void* request, DWORD requestSize, void* reply,
                  DWORD replyCapacity, DWORD* replySize) {
  if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER;
  if (requestSize != 0) std::memmove(reply, request, requestSize);
  *replySize = requestSize;
  return ERROR_SUCCESS;
}

// RoundEvents are the events of a round that a handler sees.
struct RoundEvents {
  HANDLE done;
  HANDLE stop;
};

// HoldingEcho says through `done` that it holds a request, and answers only
// once the round ends, so the test's call waits for its reply.
DWORD WINAPI HoldingEcho(void* context, DWORD code, const void* request, DWORD requestSize,
                         void* reply, DWORD replyCapacity, DWORD* replySize) {
  const auto& events = *static_cast<const RoundEvents*>(context);
  ::SetEvent(events.done);
  ::WaitForSingleObject(events.stop, kActionTimeoutMs);
  return Echo(nullptr, code, request, requestSize, reply, replyCapacity, replySize);
}

void WaitForStop(HANDLE stop) { ::WaitForSingleObject(stop, INFINITE); }

// OpenAndClose is a client that comes and goes. Whether it got in is not
// the peer's concern: at a round's end the test's server is often gone.
void OpenAndClose(const std::wstring& pipe) {
  const ryipc::UniqueHandle opened(::CreateFileW(
      PipePath(pipe).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

void Serve(const PeerOrder& order, const std::wstring& pipe, HANDLE ready, HANDLE done,
           HANDLE stop) {
  RoundEvents events{done, stop};
  const ServerHandle server = RyIpcCreateServerEx(pipe.c_str(), nullptr, 0);
  if (server == nullptr) Report("RyIpcCreateServerEx");
  ::SetEvent(ready);
  if (server == nullptr) return WaitForStop(stop);
  const InvokeHandler handler = order.action == PeerAction::kServeHolding ? HoldingEcho : Echo;
  std::vector<std::thread> serving;
  while (::WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
    const ClientHandle connection = RyIpcWaitForConnect(server, stop);
    if (connection == 0) {
      if (::GetLastError() != ERROR_OPERATION_ABORTED) ::WaitForSingleObject(stop, 10);
      continue;
    }
    if (order.keyed != 0 && !RyIpcSetClientPrivacy(connection, kFaultKey)) {
      Report("RyIpcSetClientPrivacy");
    }
    serving.emplace_back([connection, handler, &events, stop] {
      // The stop is looked at between requests too: a client that keeps
      // the pipe full is served without a wait.
      while (::WaitForSingleObject(stop, 0) != WAIT_OBJECT_0 &&
             RyIpcInvoke(connection, &events, handler, stop)) {
      }
      RyIpcCloseClient(connection);
    });
  }
  RyIpcCloseServer(server);
  for (std::thread& thread : serving) thread.join();
}

void HoldBusy(const std::wstring& pipe, HANDLE ready, HANDLE stop) {
  const std::wstring path = PipePath(pipe);
  const ryipc::UniqueHandle instance(::CreateNamedPipeW(
      path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  if (!instance.IsValid()) Report("CreateNamedPipeW");
  const ryipc::UniqueHandle taker(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!taker.IsValid()) Report("the busy pipe's own CreateFileW");
  ::SetEvent(ready);
  WaitForStop(stop);
}

void Call(const PeerOrder& order, const std::wstring& pipe, HANDLE done, HANDLE stop) {
  const ClientHandle client = RyIpcConnectEx(nullptr, pipe.c_str(), kActionTimeoutMs);
  if (client != 0) {
    if (order.keyed != 0) RyIpcSetClientPrivacy(client, kFaultKey);
    std::vector<BYTE> request(order.size, 0x5A);
    std::vector<BYTE> reply(order.size);
    DWORD replySize = 0;
    RyIpcCall(client, order.code, request.empty() ? nullptr : request.data(), order.size,
              reply.empty() ? nullptr : reply.data(), order.size, &replySize, stop);
    RyIpcCloseClient(client);
  }
  ::SetEvent(done);
  WaitForStop(stop);
}

void ConnectIdle(const std::wstring& pipe, HANDLE done, HANDLE stop) {
  const ClientHandle client = RyIpcConnectEx(nullptr, pipe.c_str(), kActionTimeoutMs);
  if (client == 0) ::SetEvent(done);
  WaitForStop(stop);
  if (client != 0) RyIpcCloseClient(client);
  ::SetEvent(done);
}

HANDLE OpenNamedEvent(const std::wstring& baseName, const wchar_t* purpose) {
  return ::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE,
                      EventName(baseName, purpose).c_str());
}

}  // namespace

// FaultPeer BASE PARENT_PID: serves rounds until told to quit, or until
// the test process has gone (a round it left unfinished would wait for
// ever otherwise).
RYIPC_PEER_MAIN(FaultPeer) {
  if (args.size() != 2) return kBadArguments;
  const std::wstring& baseName = args[0];
  // Never closed: the watcher waits on it for as long as this process
  // lives, and a close at the end would wake it as if the test had gone.
  const HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(args[1])));
  if (parent == nullptr) return kBadArguments;
  std::thread([parent] {
    ::WaitForSingleObject(parent, INFINITE);
    ::TerminateProcess(::GetCurrentProcess(), 97);
  }).detach();

  const ryipc::UniqueHandle mapping(
      ::OpenFileMappingW(FILE_MAP_READ, FALSE, MappingName(baseName).c_str()));
  const std::unique_ptr<const PeerOrder, UnmapView> shared(static_cast<const PeerOrder*>(
      mapping.IsValid() ? ::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, sizeof(PeerOrder))
                        : nullptr));
  const ryipc::UniqueHandle go(OpenNamedEvent(baseName, L"go"));
  const ryipc::UniqueHandle ready(OpenNamedEvent(baseName, L"ready"));
  const ryipc::UniqueHandle done(OpenNamedEvent(baseName, L"done"));
  const ryipc::UniqueHandle stop(OpenNamedEvent(baseName, L"stop"));
  const ryipc::UniqueHandle finished(OpenNamedEvent(baseName, L"finished"));
  if (shared == nullptr || !go.IsValid() || !ready.IsValid() || !done.IsValid() ||
      !stop.IsValid() || !finished.IsValid()) {
    Report("opening the round's channel");
    return kNoChannel;
  }

  for (;;) {
    ::WaitForSingleObject(go.Get(), INFINITE);
    const PeerOrder order = *shared;
    if (order.action == PeerAction::kQuit) break;
    const std::wstring pipe = RoundPipeName(baseName, order.round);
    switch (order.action) {
      case PeerAction::kServeEcho:
      case PeerAction::kServeHolding:
        Serve(order, pipe, ready.Get(), done.Get(), stop.Get());
        break;
      case PeerAction::kHoldBusy: HoldBusy(pipe, ready.Get(), stop.Get()); break;
      case PeerAction::kDepartThenCall:
        OpenAndClose(pipe);
        ::SetEvent(ready.Get());
        Call(order, pipe, done.Get(), stop.Get());
        break;
      case PeerAction::kCall: Call(order, pipe, done.Get(), stop.Get()); break;
      case PeerAction::kConnectIdle: ConnectIdle(pipe, done.Get(), stop.Get()); break;
      case PeerAction::kConnectOnStop:
        WaitForStop(stop.Get());
        OpenAndClose(pipe);
        break;
      case PeerAction::kNothing:
      case PeerAction::kQuit: WaitForStop(stop.Get()); break;
    }
    ::SetEvent(finished.Get());
  }
  return 0;
}

// ---- the test's side ------------------------------------------------------

FaultPeer::FaultPeer(const std::wstring& baseName, const std::wstring& program)
    : baseName_(baseName), program_(program.empty() ? ThisProgramPath() : program) {
  mapping_.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(PeerOrder), MappingName(baseName).c_str()));
  if (mapping_.IsValid()) {
    order_.reset(static_cast<PeerOrder*>(
        ::MapViewOfFile(mapping_.Get(), FILE_MAP_WRITE, 0, 0, sizeof(PeerOrder))));
  }
  go_.Reset(Event(L"go", false));
  ready_.Reset(Event(L"ready", false));
  done_.Reset(Event(L"done", true));
  stop_.Reset(Event(L"stop", true));
  finished_.Reset(Event(L"finished", false));
  if (order_ != nullptr) Spawn();
}

FaultPeer::~FaultPeer() {
  if (process_.IsRunning() && order_ != nullptr) {
    *order_ = PeerOrder{0, PeerAction::kQuit, 0, 0, 0};
    ::SetEvent(go_.Get());
    process_.WaitForExit(kActionTimeoutMs);
  }
}

HANDLE FaultPeer::Event(const wchar_t* purpose, bool manualReset) {
  return ::CreateEventW(nullptr, manualReset, FALSE, EventName(baseName_, purpose).c_str());
}

void FaultPeer::Spawn() {
  process_ =
      Peer(program_, {L"--peer=FaultPeer", baseName_, std::to_wstring(::GetCurrentProcessId())});
}

std::wstring FaultPeer::PipeName(LONG round) const { return RoundPipeName(baseName_, round); }

bool FaultPeer::Start(const PeerOrder& order) {
  if (order_ == nullptr || !process_.IsRunning()) return false;
  ::ResetEvent(done_.Get());
  ::ResetEvent(ready_.Get());
  *order_ = order;
  roundOpen_ = true;
  ::SetEvent(go_.Get());
  switch (order.action) {
    case PeerAction::kServeEcho:
    case PeerAction::kServeHolding:
    case PeerAction::kHoldBusy:
    case PeerAction::kDepartThenCall: {
      const HANDLE waits[2] = {ready_.Get(), process_.Process()};
      return ::WaitForMultipleObjects(2, waits, FALSE, kActionTimeoutMs) == WAIT_OBJECT_0;
    }
    default: return true;
  }
}

bool FaultPeer::Stop() {
  if (!roundOpen_) return true;
  roundOpen_ = false;
  if (!process_.IsRunning()) return false;
  ::SetEvent(stop_.Get());
  const HANDLE waits[2] = {finished_.Get(), process_.Process()};
  const bool finished =
      ::WaitForMultipleObjects(2, waits, FALSE, kActionTimeoutMs) == WAIT_OBJECT_0;
  ::ResetEvent(stop_.Get());
  return finished;
}

void FaultPeer::Restart() {
  process_ = Peer();  // kills the running one
  roundOpen_ = false;
  ::ResetEvent(stop_.Get());
  ::ResetEvent(go_.Get());
  ::ResetEvent(finished_.Get());
  Spawn();
}

}  // namespace testsupport
