// test_server.cpp — see test_server.h. The child's side is the peer
// CppClientTestServer; the test's side starts and stops it.
#include "cpp/test_server.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ryipc.h"
#include "support/bytes.h"
#include "support/pipe_names.h"
#include "support/timeouts.h"

namespace cpptest {
namespace {

using testsupport::EventName;
using testsupport::kActionTimeoutMs;
using testsupport::ScopedEvent;

constexpr int kBadArguments = 90;
constexpr int kServerFailed = 91;

// What the handler of one connection knows.
struct Served {
  DWORD number;    // of the connection, in the order accepted
  HANDLE holding;  // set when a kHold call reaches the handler
  HANDLE release;  // lets kHold calls answer
};

DWORD Echo(const void* request, DWORD requestSize, void* reply, DWORD replyCapacity,
           DWORD* replySize) {
  if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER;
  if (requestSize != 0) std::memmove(reply, request, requestSize);
  *replySize = requestSize;
  return ERROR_SUCCESS;
}

DWORD WINAPI Handle(void* context, DWORD code, const void* request, DWORD requestSize, void* reply,
                    DWORD replyCapacity, DWORD* replySize) {
  const auto& served = *static_cast<const Served*>(context);
  switch (code) {
    case kEcho: return Echo(request, requestSize, reply, replyCapacity, replySize);
    case kHold:
      ::SetEvent(served.holding);
      ::WaitForSingleObject(served.release, kActionTimeoutMs);
      return Echo(request, requestSize, reply, replyCapacity, replySize);
    case kStatus: {
      DWORD status = ERROR_INVALID_DATA;
      if (requestSize >= sizeof status) std::memcpy(&status, request, sizeof status);
      return status;
    }
    case kConnectionNumber:
      if (replyCapacity < sizeof served.number) return ERROR_INSUFFICIENT_BUFFER;
      std::memcpy(reply, &served.number, sizeof served.number);
      *replySize = sizeof served.number;
      return ERROR_SUCCESS;
    default: return ERROR_INVALID_FUNCTION;
  }
}

// CppClientTestServer PIPE KEY DELAY_MS: see TestServer. Serves until the
// test sets the stop event.
RYIPC_PEER_MAIN(CppClientTestServer) {
  if (args.size() != 3) return kBadArguments;
  const std::wstring& pipe = args[0];
  const testsupport::Bytes key = testsupport::FromHex(std::string(args[1].begin(), args[1].end()));
  if (!key.value.empty() && key.value.size() != RYIPC_KEY_SIZE) return kBadArguments;
  const ScopedEvent listening(EventName(pipe, L"listening"));
  const ScopedEvent holding(EventName(pipe, L"holding"));
  const ScopedEvent release(EventName(pipe, L"release"));
  const ScopedEvent stop(EventName(pipe, L"stop"));
  ::Sleep(std::stoul(args[2]));

  const ServerHandle server = RyIpcCreateServerEx(pipe.c_str(), nullptr, 0);
  if (server == nullptr) {
    std::fprintf(stderr, "test server: RyIpcCreateServerEx failed with %lu\n", ::GetLastError());
    return kServerFailed;
  }
  ::SetEvent(listening.Get());

  std::mutex lock;
  std::vector<ClientHandle> open;  // to end their waits at the stop
  std::vector<std::thread> threads;
  for (DWORD number = 0;; ++number) {
    const ClientHandle connection = RyIpcWaitForConnect(server, stop.Get());
    if (connection == 0) break;  // stopped (995), or the server failed
    {
      const std::lock_guard<std::mutex> hold(lock);
      open.push_back(connection);
    }
    threads.emplace_back([&, connection, number] {
      if (!key.value.empty() && !RyIpcSetClientPrivacy(connection, key.value.data())) return;
      Served served{number, holding.Get(), release.Get()};
      while (::WaitForSingleObject(stop.Get(), 0) != WAIT_OBJECT_0 &&
             RyIpcInvoke(connection, &served, Handle, stop.Get())) {
      }
    });
  }
  RyIpcCloseServer(server);
  {
    // Ends the invokes that still wait for a request; each thread's
    // handle is then refused, so none is closed twice.
    const std::lock_guard<std::mutex> hold(lock);
    for (const ClientHandle connection : open) RyIpcCloseClient(connection);
  }
  for (std::thread& thread : threads) thread.join();
  return 0;
}

}  // namespace

TestServer::TestServer(std::wstring pipe, const Settings& settings)
    : pipe_(std::move(pipe)),
      listening_(EventName(pipe_, L"listening")),
      holding_(EventName(pipe_, L"holding")),
      release_(EventName(pipe_, L"release")),
      stop_(EventName(pipe_, L"stop")),
      peer_(testsupport::SpawnPeer(
          "CppClientTestServer",
          {pipe_, settings.keyHex, std::to_wstring(settings.startDelayMs)})) {}

TestServer::~TestServer() { Stop(); }

bool TestServer::WaitUntilListening() {
  const HANDLE waits[] = {listening_.Get(), peer_.Process()};
  return ::WaitForMultipleObjects(2, waits, FALSE, kActionTimeoutMs) == WAIT_OBJECT_0;
}

bool TestServer::WaitUntilHolding() {
  return ::WaitForSingleObject(holding_.Get(), kActionTimeoutMs) == WAIT_OBJECT_0;
}

int TestServer::Stop() {
  if (!stopped_) {
    stopped_ = true;
    Release();
    ::SetEvent(stop_.Get());
    exitCode_ = peer_.WaitForExit();
  }
  return exitCode_;
}

}  // namespace cpptest
