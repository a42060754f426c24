// load_test.cpp — one process, many connections at once: a server whose
// accept loop starts a serving thread per connection, and client threads
// that make hundreds of calls each with random sizes and contents, some of
// them encrypted. Every reply byte is checked, and afterwards no handle may
// be left open.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ryipc.h"
#include "support/events.h"
#include "support/handle_census.h"
#include "support/pipe_names.h"
#include "support/timeouts.h"
#include "unique_handle.h"

namespace {

using testsupport::kActionTimeoutMs;

// The first call on a connection names the client: its request is the
// client's index (4 bytes). Both ends then set that client's key, if it has
// one; every later call is served by TransformHandler.
constexpr DWORD kHelloCode = 0x00E10000;

// The reply is the request with every byte XORed with this, so a reply that
// belongs to another call, or to another connection, does not pass.
constexpr BYTE kMask = 0x5A;

// KeyOf gives client `index` its own key, except every third client, which
// works in clear. Returns false for those.
bool KeyOf(int index, BYTE (&key)[RYIPC_KEY_SIZE]) {
  for (unsigned i = 0; i < RYIPC_KEY_SIZE; ++i) key[i] = static_cast<BYTE>(index * 16 + i + 1);
  return index % 3 != 0;
}

// Thread runs `body` on a thread of the system's own. The C++ runtime's
// threads and locks are not used here: the runtime opens handles for good
// the first time one of its threads calls it or one of its internal locks
// is contended, which depends on timing and would blur the handle count.
class Thread {
 public:
  explicit Thread(std::function<void()> body) : body_(std::move(body)) {
    handle_.Reset(::CreateThread(nullptr, 0, &Thread::Run, this, 0, nullptr));
    EXPECT_NE(handle_.Get(), nullptr) << ::GetLastError();
  }
  ~Thread() { Join(); }
  // The thread runs on this object, which therefore stays where it is.
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  void Join() {
    if (!handle_.IsValid()) return;
    ::WaitForSingleObject(handle_.Get(), INFINITE);
    handle_.Reset();
  }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<Thread*>(self)->body_();
    return 0;
  }
  std::function<void()> body_;
  ryipc::UniqueHandle handle_;
};

// ---- the server side ------------------------------------------------------

// ServedConnection is one accepted connection and what its thread saw.
struct ServedConnection {
  explicit ServedConnection(ClientHandle accepted) : handle(accepted) {}
  ClientHandle handle;
  int index = -1;  // the client's, once its hello has come
  long calls = 0;  // transformed, hello not counted
  DWORD endError = 0;
  bool keyFailed = false;
  bool closed = false;
};

DWORD WINAPI TransformHandler(void* context, DWORD code, const void* request, DWORD requestSize,
                              void* reply, DWORD replyCapacity, DWORD* replySize) {
  auto& served = *static_cast<ServedConnection*>(context);
  if (code == kHelloCode) {
    if (requestSize != sizeof served.index || served.index != -1) return ERROR_INVALID_DATA;
    std::memcpy(&served.index, request, sizeof served.index);
    return ERROR_SUCCESS;
  }
  if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER;
  // In place in the shared mode, from one buffer to the other in the
  // separate mode.
  const auto* in = static_cast<const BYTE*>(request);
  auto* out = static_cast<BYTE*>(reply);
  for (DWORD i = 0; i < requestSize; ++i) out[i] = static_cast<BYTE>(in[i] ^ kMask);
  *replySize = requestSize;
  ++served.calls;
  return ERROR_SUCCESS;
}

// Serve runs on a connection's own thread until the client has gone, then
// closes the connection. A failure ends it early, which the client then
// sees as a broken pipe.
void Serve(ServedConnection& served) {
  bool helloSeen = false;
  while (RyIpcInvoke(served.handle, &served, TransformHandler, nullptr)) {
    if (!helloSeen && served.index != -1) {
      helloSeen = true;
      BYTE key[RYIPC_KEY_SIZE];
      if (KeyOf(served.index, key) && !RyIpcSetClientPrivacy(served.handle, key)) {
        served.keyFailed = true;
        break;
      }
    }
  }
  served.endError = ::GetLastError();
  served.closed = RyIpcCloseClient(served.handle) != FALSE;
}

// ---- the client side ------------------------------------------------------

// Gate lets threads wait until all of them have arrived.
class Gate {
 public:
  explicit Gate(LONG count) : remaining_(count) {}
  // ArriveAndWait returns true once every thread has arrived, false if they
  // have not within kActionTimeoutMs.
  bool ArriveAndWait() {
    if (::InterlockedDecrement(&remaining_) == 0) ::SetEvent(allArrived_.Get());
    return ::WaitForSingleObject(allArrived_.Get(), kActionTimeoutMs) == WAIT_OBJECT_0;
  }

 private:
  volatile LONG remaining_;
  testsupport::ScopedEvent allArrived_;
};

// ClientRun is what one client thread did.
struct ClientRun {
  bool keyed = false;
  long calls = 0;
  long long bytes = 0;  // request bytes; the replies carried as many
  std::string failure;  // the first one; the thread stops there
};

void RunClient(const std::wstring& pipeName, int index, int calls, Gate& allConnected,
               ClientRun& run) {
  const ClientHandle client = RyIpcConnectEx(nullptr, pipeName.c_str(), kActionTimeoutMs);
  const DWORD connectError = ::GetLastError();
  // Every thread arrives, so none waits in vain for one that failed.
  const bool together = allConnected.ArriveAndWait();
  if (client == 0) {
    run.failure = "connect failed with " + std::to_string(connectError);
    return;
  }
  std::string failure;
  if (!together) failure = "the clients were not all connected at once";

  DWORD replySize = 0;
  BYTE key[RYIPC_KEY_SIZE];
  run.keyed = KeyOf(index, key);
  if (failure.empty() &&
      !RyIpcCall(client, kHelloCode, &index, sizeof index, nullptr, 0, &replySize, nullptr)) {
    failure = "the hello failed with " + std::to_string(::GetLastError());
  }
  if (failure.empty() && run.keyed && !RyIpcSetClientPrivacy(client, key)) {
    failure = "setting the key failed with " + std::to_string(::GetLastError());
  }

  std::mt19937 generator(1000 + index);
  std::uniform_int_distribution<DWORD> sizes(0, RYIPC_MAX_PAYLOAD);
  std::uniform_int_distribution<DWORD> slack(0, 64);
  std::vector<BYTE> request(RYIPC_MAX_PAYLOAD);
  std::vector<BYTE> reply(RYIPC_MAX_PAYLOAD);
  for (int call = 0; call < calls && failure.empty(); ++call) {
    const DWORD size = sizes(generator);
    const DWORD capacity = std::min<DWORD>(RYIPC_MAX_PAYLOAD, size + slack(generator));
    for (DWORD i = 0; i < size; ++i) request[i] = static_cast<BYTE>(generator());
    // A reply that leaves the buffer alone does not pass for a transformed one.
    std::copy(request.begin(), request.begin() + size, reply.begin());
    const DWORD code =
        (generator() & 1 ? RYIPC_CODE_SEPARATE_BUFFERS : 0) | static_cast<DWORD>(call);
    const std::string which =
        "call " + std::to_string(call) + " (" + std::to_string(size) + " bytes): ";
    if (!RyIpcCall(client, code, size != 0 ? request.data() : nullptr, size,
                   capacity != 0 ? reply.data() : nullptr, capacity, &replySize, nullptr)) {
      failure = which + "failed with " + std::to_string(::GetLastError());
      break;
    }
    if (replySize != size) {
      failure = which + std::to_string(replySize) + " reply bytes";
      break;
    }
    for (DWORD i = 0; i < size; ++i) {
      if (reply[i] != static_cast<BYTE>(request[i] ^ kMask)) {
        failure = which + "reply byte " + std::to_string(i) + " is " + std::to_string(reply[i]) +
                  ", not " + std::to_string(request[i] ^ kMask);
        break;
      }
    }
    if (!failure.empty()) break;
    ++run.calls;
    run.bytes += size;
  }
  run.failure = failure;
  if (!RyIpcCloseClient(client) && run.failure.empty()) {
    run.failure = "closing the client failed with " + std::to_string(::GetLastError());
  }
}

// ---- the run ----------------------------------------------------------------

struct LoadFigures {
  long calls = 0;
  long long bytes = 0;
  int keyedConnections = 0;
};

// RunLoad serves `connections` clients making `calls` calls each, all at
// once, checks what both sides saw and closes everything.
void RunLoad(int connections, int calls, LoadFigures& figures) {
  const std::wstring pipeName = testsupport::UniquePipeName();
  const ServerHandle server = RyIpcCreateServerEx(pipeName.c_str(), nullptr, 0);
  ASSERT_NE(server, nullptr) << ::GetLastError();

  std::vector<std::unique_ptr<ServedConnection>> served;
  std::vector<std::unique_ptr<Thread>> serving;
  DWORD acceptEnd = 0;
  {
    testsupport::ScopedEvent stopAccepting;
    Thread acceptor([&] {
      for (;;) {
        const ClientHandle accepted = RyIpcWaitForConnect(server, stopAccepting.Get());
        if (accepted == 0) {
          acceptEnd = ::GetLastError();
          return;
        }
        served.push_back(std::make_unique<ServedConnection>(accepted));
        ServedConnection& connection = *served.back();
        serving.push_back(std::make_unique<Thread>([&connection] { Serve(connection); }));
      }
    });

    Gate allConnected(connections);
    std::vector<ClientRun> runs(connections);
    std::vector<std::unique_ptr<Thread>> clients;
    for (int index = 0; index < connections; ++index) {
      clients.push_back(std::make_unique<Thread>(
          [&, index] { RunClient(pipeName, index, calls, allConnected, runs[index]); }));
    }
    for (auto& client : clients) client->Join();
    ::SetEvent(stopAccepting.Get());
    acceptor.Join();

    for (int index = 0; index < connections; ++index) {
      SCOPED_TRACE("client " + std::to_string(index));
      EXPECT_EQ(runs[index].failure, "");
      EXPECT_EQ(runs[index].calls, calls);
      figures.calls += runs[index].calls;
      figures.bytes += runs[index].bytes;
      figures.keyedConnections += runs[index].keyed ? 1 : 0;
    }
  }
  for (auto& thread : serving) thread->Join();
  EXPECT_EQ(acceptEnd, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_TRUE(RyIpcCloseServer(server));

  ASSERT_EQ(served.size(), static_cast<std::size_t>(connections));
  std::vector<int> indices;
  for (const auto& connection : served) {
    SCOPED_TRACE("connection of client " + std::to_string(connection->index));
    indices.push_back(connection->index);
    EXPECT_EQ(connection->calls, calls);
    EXPECT_EQ(connection->endError, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(connection->keyFailed);
    EXPECT_TRUE(connection->closed);
  }
  std::sort(indices.begin(), indices.end());
  for (int index = 0; index < connections; ++index) {
    EXPECT_EQ(indices[index], index) << "each client was served by one connection";
  }
}

TEST(LoadTest, SixteenClientsAtOnceGetEveryByteBackAndLeaveNoHandleOpen) {
  constexpr int kConnections = 16;
  constexpr int kCallsPerConnection = 300;
  // A first, small run before the count: the C++ threads runtime opens a
  // handle of this thread the first time the thread calls it (gtest's locks
  // do) and keeps it.
  LoadFigures warmUp;
  ASSERT_NO_FATAL_FAILURE(RunLoad(2, 3, warmUp));
  const int handlesBefore = testsupport::CountOpenHandles();

  LoadFigures figures;
  ASSERT_NO_FATAL_FAILURE(RunLoad(kConnections, kCallsPerConnection, figures));
  EXPECT_EQ(figures.calls, kConnections * kCallsPerConnection);
  EXPECT_EQ(testsupport::CountOpenHandles(), handlesBefore);

  std::printf("[ figures  ] %d connections (%d keyed), %ld calls, %lld bytes each way\n",
              kConnections, figures.keyedConnections, figures.calls, figures.bytes);
  RecordProperty("calls", static_cast<int>(figures.calls));
  RecordProperty("bytes", std::to_string(figures.bytes));
}

}  // namespace
