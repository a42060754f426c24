// bench_servers.cpp — see bench_servers.h.
#include "bench_servers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_pipes.h"
#include "ryipc.h"

namespace ryipcctl {
namespace {

// Runs the echo servers of a measurement, on threads of this process or in a child started with
// `bench-peer`. The EchoServers constructor creates a named event, passes the plan to
// RunEchoServer directly or spelled out as a command line, and waits for the event. RunEchoServer
// picks the server by kind, and each connection is then echoed on its own thread until an exchange
// fails. Clients must be gone before EchoServers is destroyed, because its destructor waits for
// the servers to end.
DWORD WINAPI Echo(void*, DWORD, const void* request, DWORD requestSize, void* reply,
                  DWORD replyCapacity, DWORD* replySize) {
  if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER;
  // memcpy must not be given overlapping buffers; when both pointers are the same, the reply is
  // already in place.
  if (reply != request && requestSize != 0) std::memcpy(reply, request, requestSize);
  *replySize = requestSize;
  return 0;
}

void RyipcEchoServer(const EchoServerPlan& plan, HANDLE ready) {
  const ServerHandle server = RyIpcCreateServerEx(plan.pipe.c_str(), nullptr, 0);
  ::SetEvent(ready);
  if (server == nullptr) return;
  std::vector<std::thread> threads;
  for (DWORD i = 0; i < plan.connections; ++i) {
    const ClientHandle client = RyIpcWaitForConnect(server, nullptr);
    // A failed wait stops accepting, but the connections already made are served to their end
    // below.
    if (client == 0) break;
    threads.emplace_back([client, &plan] {
      // The key is set before the first call is served, and an empty key leaves the connection
      // clear.
      if (!plan.key.empty()) RyIpcSetClientPrivacy(client, plan.key.data());
      while (RyIpcInvoke(client, nullptr, Echo, nullptr)) {
      }
      RyIpcCloseClient(client);
    });
  }
  // The threads hold `plan` by reference and use connections of `server`, so both must outlast
  // them.
  for (auto& t : threads) t.join();
  RyIpcCloseServer(server);
}

// The plain ping-pong always moves at least one byte.
void PlainEchoServer(const EchoServerPlan& plan, HANDLE ready) {
  const DWORD size = std::max<DWORD>(plan.size, 1);
  ServeBarePipe(plan.pipe, plan.connections, ready, [size](HANDLE instance, HANDLE event) {
    std::vector<std::uint8_t> buffer(size);
    while (PlainTransfer(instance, buffer.data(), size, false, event) &&
           PlainTransfer(instance, buffer.data(), size, true, event)) {
    }
  });
}

void FramedEchoServer(const EchoServerPlan& plan, HANDLE ready) {
  const bool sameCalls = plan.kind == ServerKind::kSameCalls;
  const DWORD size = plan.size;
  ServeBarePipe(plan.pipe, plan.connections, ready, [=](HANDLE instance, HANDLE event) {
    std::uint8_t header[RYIPC_HEADER_SIZE] = {};
    // At size 0 one byte is still allocated to give `echo` an address, though the exchange then
    // moves headers only.
    std::vector<std::uint8_t> payload(std::max<DWORD>(size, 1));
    std::uint8_t* const echo = payload.data();
    while (sameCalls
               ? SameCallsExchange(instance, header, echo, echo, size, Side::kServer)
               : MinimalFramedExchange(instance, event, header, echo, echo, size, Side::kServer)) {
    }
  });
}

struct KindNameEntry {
  ServerKind kind;
  const char* name;
};
// Both lookups read this table, so a kind written to the command line is read back as the same
// kind.
constexpr KindNameEntry kKindNames[] = {
    {ServerKind::kRyipc, "ryipc"},
    {ServerKind::kPlain, "plain"},
    {ServerKind::kSameCalls, "same-calls"},
    {ServerKind::kMinimalFramed, "minimal-framed"},
};

}  // namespace

const char* KindName(ServerKind kind) {
  for (const auto& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "";
}

std::optional<ServerKind> KindFromName(const std::string& name) {
  for (const auto& entry : kKindNames) {
    if (name == entry.name) return entry.kind;
  }
  return std::nullopt;
}

void RunEchoServer(const EchoServerPlan& plan, HANDLE ready) {
  switch (plan.kind) {
    case ServerKind::kRyipc: RyipcEchoServer(plan, ready); break;
    case ServerKind::kPlain: PlainEchoServer(plan, ready); break;
    case ServerKind::kSameCalls:
    case ServerKind::kMinimalFramed: FramedEchoServer(plan, ready); break;
  }
}

EchoServers::EchoServers(const EchoServerPlan& plan, const ServerHost& host) {
  const std::wstring readyName = L"Local\\" + plan.pipe + L".ready";
  // Manual reset, so the event stays set however late the wait begins; the child opens it by this
  // name.
  ready_.Reset(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  if (!host.processes) {
    width_ = ThisWidth();
    // The thread outlives this constructor, so it takes its own copy of the plan.
    thread_ = std::thread([plan, this] { RunEchoServer(plan, ready_.Get()); });
    listening_ = ::WaitForSingleObject(ready_.Get(), 30000) == WAIT_OBJECT_0;
    return;
  }
  std::wstring arguments = L"bench-peer --pipe " + plan.pipe + L" --kind " +
                           Widen(KindName(plan.kind)) + L" --size " + std::to_wstring(plan.size) +
                           L" --connections " + std::to_wstring(plan.connections) +
                           L" --ready-event " + readyName;
  std::optional<std::string> input;
  if (!plan.key.empty()) {
    // Never on the command line, which every user of the machine can read.
    arguments += L" --key-file -";
    input = ToHex(plan.key) + "\n";
  }
  process_ = host.peer.empty() ? SpawnSelf(arguments, input, false)
                               : SpawnProgram(host.peer, arguments, input, false);
  if (!process_.IsValid()) return;
  width_ = ProcessWidth(process_.Get());
  // Waiting on the process too ends the wait early if it exits first: that yields WAIT_OBJECT_0 +
  // 1, and listening_ becomes false.
  const HANDLE waits[2] = {ready_.Get(), process_.Get()};
  listening_ = ::WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
}

EchoServers::~EchoServers() {
  // Joined before the members are destroyed, since the thread uses ready_ and destroying a
  // joinable std::thread terminates the program.
  if (thread_.joinable()) thread_.join();
  process_.Wait(30000);
}

}  // namespace ryipcctl
