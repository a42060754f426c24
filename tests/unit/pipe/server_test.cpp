// server_test.cpp — the server record: its reference count through accepts
// and closes, closes racing on many threads, creations that run out of
// memory, and each way an accept fails once its client has connected.
#include "server_handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection.h"
#include "core/scoped.h"
#include "load_time_state.h"
#include "pipe/pipe_factory.h"
#include "pipe/server_endpoint.h"
#include "support/allocation_failure.h"
#include "support/events.h"
#include "support/handle_census.h"
#include "support/pipe_client.h"
#include "support/pipe_names.h"
#include "support/timeouts.h"
#include "support/watchdog.h"

namespace ryipc {
namespace {

using testsupport::kActionTimeoutMs;
using testsupport::ScopedEvent;

using testsupport::OpenClient;
using testsupport::PeekError;
using testsupport::PipePath;

// ServerRecordTest runs a wide server on a name of its own. Its clients
// open the pipe before each wait, which therefore must not have to wait:
// the wait's cancel event is signalled from the start, so a wait that did
// wait would end at once with 995.
class ServerRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = testsupport::UniquePipeName();
    value_ = CreateServer<wchar_t>(name_.c_str(), nullptr, 0);
    ASSERT_NE(value_, 0u) << ::GetLastError();
    // The table's hold keeps it until the close, the connections' after it.
    server_ = Servers().Lookup(value_).Get();
    ASSERT_NE(server_, nullptr);
    ::SetEvent(signalled_.Get());
  }
  // The server first: its record may be gone once the connections close. A
  // server the test closed already refuses the value.
  void TearDown() override {
    if (value_ != 0) CloseServer(value_);
    for (const ClientHandle handle : handles_) CloseClient(handle);
  }

  // AcceptConnected opens a client and accepts it; the client end goes to
  // clients_, the handle to handles_.
  ClientHandle AcceptConnected() {
    clients_.push_back(OpenClient(name_));
    EXPECT_TRUE(clients_.back().IsValid()) << ::GetLastError();
    const ClientHandle handle = WaitForConnect(value_, signalled_.Get());
    EXPECT_NE(handle, 0u) << ::GetLastError();
    if (handle != 0) handles_.push_back(handle);
    return handle;
  }

  // AcceptLateClient waits for a client that another thread connects once
  // the wait has started (the Sleep only orders the two; nothing depends on
  // it), waiting for the pipe should no instance listen yet.
  ClientHandle AcceptLateClient() {
    ScopedEvent cancel;
    ClientHandle handle = 0;
    std::thread connector([this] {
      ::Sleep(100);
      UniqueHandle client = OpenClient(name_);
      if (!client.IsValid() && ::WaitNamedPipeW(PipePath(name_).c_str(), kActionTimeoutMs)) {
        client = OpenClient(name_);
      }
      lateClient_ = std::move(client);
    });
    {
      const testsupport::Watchdog watchdog(cancel.Get());
      handle = WaitForConnect(value_, cancel.Get());
      if (handle == 0) ADD_FAILURE() << "the wait failed with " << ::GetLastError();
    }
    connector.join();
    EXPECT_TRUE(lateClient_.IsValid()) << "the late client could not connect";
    if (handle != 0) handles_.push_back(handle);
    return handle;
  }

  std::wstring name_;
  std::uint32_t value_ = 0;
  ServerEndpoint* server_ = nullptr;  // null once the test let the record go
  ScopedEvent signalled_;
  std::vector<UniqueHandle> clients_;
  UniqueHandle lateClient_;
  std::vector<ClientHandle> handles_;
};

// ---- reference count ----------------------------------------------------

TEST_F(ServerRecordTest, EachAcceptedConnectionHoldsTheRecordUntilItIsClosed) {
  EXPECT_EQ(server_->referenceCount, 1);
  for (LONG held = 1; held <= 2; ++held) {
    const ClientHandle handle = AcceptConnected();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(server_->referenceCount, 1 + held);
    const ConnectionUse record = Registry().Lookup(handle);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->server.Get(), server_);
    EXPECT_TRUE(record->channel.pipe.IsValid());
    EXPECT_TRUE(record->channel.completionEvent.IsValid());
    EXPECT_EQ(record->cipher, nullptr);
  }

  ASSERT_TRUE(CloseServer(value_));
  EXPECT_EQ(server_->referenceCount, 2) << "the handle's hold is gone";
  EXPECT_EQ(server_->listeningPipe.Get(), nullptr);
  EXPECT_EQ(server_->factory.get(), nullptr);
  EXPECT_NE(server_->privateSecurity.get(), nullptr) << "the connections still check against it";

  ASSERT_TRUE(CloseClient(handles_[0]));
  EXPECT_EQ(server_->referenceCount, 1);
  EXPECT_NE(server_->privateSecurity.get(), nullptr);
  // The last holder frees the record, which the test then leaves alone.
  server_ = nullptr;
  EXPECT_TRUE(CloseClient(handles_[1]));
  handles_.clear();
}

TEST_F(ServerRecordTest, ConnectionsClosedFirstLeaveTheRecordToTheServersHandle) {
  AcceptConnected();
  AcceptConnected();
  ASSERT_EQ(handles_.size(), 2u);
  for (const ClientHandle handle : handles_) EXPECT_TRUE(CloseClient(handle));
  handles_.clear();
  EXPECT_EQ(server_->referenceCount, 1);
  EXPECT_NE(server_->listeningPipe.Get(), nullptr)
      << "closing connections does not close the server";
  server_ = nullptr;
  EXPECT_TRUE(CloseServer(value_));
}

TEST_F(ServerRecordTest, WaitOnAClosedServerFailsWith6AndChangesNothing) {
  ASSERT_NE(AcceptConnected(), 0u);  // holds the record past the close
  ASSERT_TRUE(CloseServer(value_));
  clients_.push_back(OpenClient(name_));  // no instance listens any more
  EXPECT_FALSE(clients_.back().IsValid());

  ::SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(WaitForConnect(value_, nullptr), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(server_->referenceCount, 1);
  EXPECT_EQ(server_->listeningPipe.Get(), nullptr);
  EXPECT_EQ(server_->factory.get(), nullptr);
  server_ = nullptr;  // TearDown's close of the connection frees it
}

// ---- waits that end without a connection ---------------------------------

// Each case ends a wait, or part of one, without accepting anybody; the
// server must go on listening on the instance it had.
struct NoClientCase {
  const char* name;
  // Runs before the next wait, given the server's value, its pipe name and
  // a signalled event.
  void (*before)(std::uint32_t server, const std::wstring& name, HANDLE signalled);
};
void PrintTo(const NoClientCase& c, std::ostream* out) { *out << c.name; }

const NoClientCase kNoClientCases[] = {
    {"CancelledWait",
     [](std::uint32_t server, const std::wstring&, HANDLE signalled) {
       ::SetLastError(ERROR_SUCCESS);
       EXPECT_EQ(WaitForConnect(server, signalled), 0u);
       EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
     }},
    // The next wait itself finds the instance closing and connects it anew.
    {"ClientCameAndWent",
     [](std::uint32_t, const std::wstring& name, HANDLE) {
       const UniqueHandle gone = OpenClient(name);
       EXPECT_TRUE(gone.IsValid()) << ::GetLastError();
     }},
};

class NoClientTest : public ServerRecordTest, public ::testing::WithParamInterface<NoClientCase> {};

TEST_P(NoClientTest, NextClientIsAcceptedOnTheSameInstance) {
  const HANDLE old = server_->listeningPipe.Get();
  GetParam().before(value_, name_, signalled_.Get());
  EXPECT_EQ(server_->listeningPipe.Get(), old);
  EXPECT_EQ(server_->referenceCount, 1);
  const ClientHandle next = AcceptLateClient();
  ASSERT_NE(next, 0u);
  EXPECT_EQ(Registry().Lookup(next)->channel.pipe.Get(), old);
  EXPECT_EQ(server_->referenceCount, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoClientTest, ::testing::ValuesIn(kNoClientCases),
                         [](const auto& info) { return std::string(info.param.name); });

// RyIpcCloseServer and the closes of the server's connections, each on a
// thread of its own and released together, in many rounds: each close
// succeeds and exactly one of them frees the record. A second free, or a
// use after the free, corrupts the heap, which is checked at the end.
TEST(ServerCloseRaceTest, ServerAndConnectionClosesRacingOnThreadsFreeTheRecordOnce) {
  constexpr int kServers = 200;
  constexpr int kConnections = 3;
  const std::wstring name = testsupport::UniquePipeName();
  ScopedEvent signalled;
  ::SetEvent(signalled.Get());
  int failedCloses = 0;
  for (int round = 0; round < kServers; ++round) {
    const std::uint32_t value = CreateServer<wchar_t>(name.c_str(), nullptr, 0);
    ASSERT_NE(value, 0u) << "round " << round << ": " << ::GetLastError();
    ServerEndpoint* const server = Servers().Lookup(value).Get();
    std::vector<UniqueHandle> clients;
    std::vector<ClientHandle> handles;
    for (int i = 0; i < kConnections; ++i) {
      clients.push_back(OpenClient(name));
      handles.push_back(WaitForConnect(value, signalled.Get()));
      ASSERT_NE(handles.back(), 0u) << "round " << round << ": " << ::GetLastError();
    }
    ASSERT_EQ(server->referenceCount, 1 + kConnections);

    ScopedEvent go;
    std::atomic<int> ready{0};
    std::atomic<int> failed{0};
    auto closer = [&](auto close) {
      return std::thread([&, close] {
        ++ready;
        ::WaitForSingleObject(go.Get(), kActionTimeoutMs);
        if (!close()) ++failed;
      });
    };
    std::vector<std::thread> threads;
    threads.push_back(closer([value] { return CloseServer(value); }));
    for (const ClientHandle handle : handles) {
      threads.push_back(closer([handle] { return CloseClient(handle); }));
    }
    while (ready < static_cast<int>(threads.size())) ::SwitchToThread();
    ::SetEvent(go.Get());
    for (std::thread& thread : threads) thread.join();
    failedCloses += failed;
  }
  EXPECT_EQ(failedCloses, 0);

  HANDLE heaps[64];
  const DWORD heapCount = ::GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < heapCount && i < 64; ++i) {
    EXPECT_TRUE(::HeapValidate(heaps[i], 0, nullptr)) << "heap " << i;
  }
}

// ---- creation out of memory ----------------------------------------------

template <typename CharT>
class ServerCreationMemoryTest : public ::testing::Test {};
using CharTypes = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(ServerCreationMemoryTest, CharTypes);

// Fails each allocation of a creation in turn, the record's, the factory's
// and those inside the factory: each gives 1287 and leaves no handle open
// (a factory that failed half-way has had a token open).
TYPED_TEST(ServerCreationMemoryTest, EachFailedAllocationGives1287AndLeavesNoHandleOpen) {
  const auto name = testsupport::PipeNameTraits<TypeParam>::UniqueName();
  // The first creation may open handles that the system keeps for later.
  const std::uint32_t warmUp = CreateServer<TypeParam>(name.c_str(), nullptr, 0);
  ASSERT_NE(warmUp, 0u) << ::GetLastError();
  ASSERT_TRUE(CloseServer(warmUp));

  // The table has the warm-up's slot free, so only the creation allocates.
  std::vector<DWORD> errors;
  std::uint32_t server = 0;
  for (int skip = 0; server == 0 && skip < 64; ++skip) {
    SCOPED_TRACE(::testing::Message() << "skip " << skip);
    const int before = testsupport::CountOpenHandles();
    bool failed = false;
    DWORD error = ERROR_SUCCESS;
    {
      testsupport::ScopedAllocationFailure failure(skip);
      server = CreateServer<TypeParam>(name.c_str(), nullptr, 0);
      error = ::GetLastError();
      failed = failure.Failed();
    }
    // Outside the failure's scope: once the creation needs fewer than
    // `skip` allocations, the test's own would be the one to fail.
    errors.push_back(error);
    if (server != 0) {
      EXPECT_FALSE(failed) << "a failed allocation was not reported";
      errors.pop_back();
      break;
    }
    EXPECT_TRUE(failed) << "creation failed with " << errors.back() << " though nothing did";
    EXPECT_EQ(testsupport::CountOpenHandles(), before);
  }
  ASSERT_NE(server, 0u) << ::testing::PrintToString(errors);
  EXPECT_TRUE(CloseServer(server));
  EXPECT_GE(errors.size(), 2u) << "at least the record and the factory are allocated";
  for (const DWORD error : errors) EXPECT_EQ(error, static_cast<DWORD>(ERROR_UNIDENTIFIED_ERROR));
}

// ---- accept failures -----------------------------------------------------

// FailingFactory makes no instances: createInstance fails with its code.
class FailingFactory final : public NamePipeFactory {
 public:
  explicit FailingFactory(DWORD error) : error_(error) {}
  HANDLE createInstance() noexcept override {
    ::SetLastError(error_);
    return INVALID_HANDLE_VALUE;
  }

 private:
  DWORD error_;
};

// FactorySwap puts a factory in the server's place for its lifetime.
class FactorySwap {
 public:
  FactorySwap(ServerEndpoint& server, NamePipeFactory* replacement)
      : server_(server), real_(server.factory.release()) {
    server.factory.reset(replacement);
  }
  ~FactorySwap() {
    (void)server_.factory.release();  // the replacement is not the record's to delete
    server_.factory.reset(real_);
  }
  FactorySwap(const FactorySwap&) = delete;
  FactorySwap& operator=(const FactorySwap&) = delete;

 private:
  ServerEndpoint& server_;
  NamePipeFactory* real_;
};

TEST_F(ServerRecordTest, NoReplacementInstanceDisconnectsTheClientAndListensOnTheOldInstance) {
  constexpr DWORD kFactoryError = ERROR_NO_SYSTEM_RESOURCES;
  const HANDLE old = server_->listeningPipe.Get();
  const UniqueHandle client = OpenClient(name_);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  {
    FailingFactory failing(kFactoryError);
    const FactorySwap swap(*server_, &failing);
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForConnect(value_, signalled_.Get()), 0u);
    EXPECT_EQ(::GetLastError(), kFactoryError);
  }
  EXPECT_NE(PeekError(client.Get()), static_cast<DWORD>(ERROR_SUCCESS)) << "still connected";
  EXPECT_EQ(server_->listeningPipe.Get(), old);
  EXPECT_EQ(server_->referenceCount, 1);

  // The old instance listens again once the next wait connects it, so the
  // next client comes during that wait.
  const ClientHandle next = AcceptLateClient();
  ASSERT_NE(next, 0u);
  EXPECT_EQ(Registry().Lookup(next)->channel.pipe.Get(), old);
  EXPECT_EQ(server_->referenceCount, 2);
}

// RegistryFiller fills the process's registry with empty records while it
// lives, and takes them out again.
class RegistryFiller {
 public:
  RegistryFiller() {
    for (;;) {
      ConnectionUse record = ConnectionUse::Adopt(new Connection(OpenedPipe(), ScopedHandle()));
      const ClientHandle handle = Registry().Insert(std::move(record));
      if (handle == 0) {
        error_ = ::GetLastError();
        return;  // `record` kept its use, and the record goes with it
      }
      handles_.push_back(handle);
    }
  }
  ~RegistryFiller() {
    for (const ClientHandle handle : handles_) Registry().Remove(handle);
  }
  RegistryFiller(const RegistryFiller&) = delete;
  RegistryFiller& operator=(const RegistryFiller&) = delete;
  DWORD error() const { return error_; }

 private:
  std::vector<ClientHandle> handles_;
  DWORD error_ = ERROR_SUCCESS;
};

// Each case makes the registration of the accepted connection fail.
struct UnrecordedCase {
  const char* name;
  DWORD error;
  // Runs WaitForConnect(server, cancelEvent) under the case's condition;
  // returns the result and the last error right after it.
  std::pair<ClientHandle, DWORD> (*acceptUnder)(std::uint32_t server, HANDLE cancelEvent);
};
void PrintTo(const UnrecordedCase& c, std::ostream* out) { *out << c.name; }

const UnrecordedCase kUnrecordedCases[] = {
    {"RecordNotAllocated", ERROR_OUTOFMEMORY,
     [](std::uint32_t server, HANDLE cancelEvent) {
       // The record is the first allocation of the wait.
       testsupport::ScopedAllocationFailure failure(0);
       const ClientHandle handle = WaitForConnect(server, cancelEvent);
       const DWORD error = ::GetLastError();
       EXPECT_TRUE(failure.Failed());
       return std::make_pair(handle, error);
     }},
    {"RegistryFull", ERROR_NO_MORE_USER_HANDLES,
     [](std::uint32_t server, HANDLE cancelEvent) {
       const RegistryFiller filler;
       EXPECT_EQ(filler.error(), static_cast<DWORD>(ERROR_NO_MORE_USER_HANDLES));
       const ClientHandle handle = WaitForConnect(server, cancelEvent);
       return std::make_pair(handle, ::GetLastError());
     }},
};

class UnrecordedConnectionTest : public ServerRecordTest,
                                 public ::testing::WithParamInterface<UnrecordedCase> {};

TEST_P(UnrecordedConnectionTest, ClosesTheClientsPipeAndTheNewInstanceListens) {
  const HANDLE old = server_->listeningPipe.Get();
  const UniqueHandle client = OpenClient(name_);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();
  const int handlesBefore = testsupport::CountOpenHandles();
  const auto [handle, error] = GetParam().acceptUnder(value_, signalled_.Get());
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(error, GetParam().error);
  // The accepted pipe and the event that would have been the connection's
  // are closed; the new instance takes the old one's place.
  EXPECT_EQ(testsupport::CountOpenHandles(), handlesBefore);
  EXPECT_EQ(PeekError(client.Get()), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(server_->referenceCount, 1) << "no reference for a connection never registered";
  const HANDLE fresh = server_->listeningPipe.Get();
  EXPECT_NE(fresh, old);
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  ASSERT_NE(fresh, nullptr);

  const ClientHandle next = AcceptConnected();
  ASSERT_NE(next, 0u);
  EXPECT_EQ(Registry().Lookup(next)->channel.pipe.Get(), fresh);
  EXPECT_EQ(server_->referenceCount, 2);
}

INSTANTIATE_TEST_SUITE_P(Causes, UnrecordedConnectionTest, ::testing::ValuesIn(kUnrecordedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ryipc
