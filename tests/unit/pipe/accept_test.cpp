// accept_test.cpp — the hand-over of an accepted instance: the server is
// held before the connection can be found, and a failed registration gives
// the hold back; and the restart after a client that came and went, which
// ends when its disconnect fails.
#include "pipe/accept.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/client_connection.h"
#include "core/registry.h"
#include "core/scoped.h"
#include "pipe/accepted_connection.h"
#include "pipe/server_endpoint.h"
#include "support/test_support.h"

namespace ryipc {
namespace {

std::wstring PipePath(const std::wstring& name) { return L"\\\\.\\pipe\\" + name; }

ScopedHandle CreateInstance(const std::wstring& name) {
  return ScopedHandle(::CreateNamedPipeW(PipePath(name).c_str(),
                                         PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                         4096, 4096, 5000, nullptr));
}

ScopedHandle OpenClient(const std::wstring& name) {
  return ScopedHandle(::CreateFileW(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
}

// PeekError is ERROR_SUCCESS while `client` is connected, else the code
// with which a peek fails.
DWORD PeekError(HANDLE client) {
  DWORD available = 0;
  if (::PeekNamedPipe(client, nullptr, 0, nullptr, &available, nullptr)) return ERROR_SUCCESS;
  return ::GetLastError();
}

// ---- registration ---------------------------------------------------------

// WatchingAllocator grows a registry's slot array, which happens inside
// Insert, and notes the watched server's reference count at that moment:
// what a thread that found the new handle and closed it would meet.
ServerEndpoint* gWatched = nullptr;
std::vector<LONG> gCountsSeenByInsert;
bool gFailGrowth = false;

template <typename T>
struct WatchingAllocator {
  using value_type = T;
  WatchingAllocator() = default;
  template <typename U>
  WatchingAllocator(const WatchingAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (gWatched != nullptr) gCountsSeenByInsert.push_back(LONG{gWatched->referenceCount});
    if (gFailGrowth) throw std::bad_alloc();
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  template <typename U>
  bool operator==(const WatchingAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const WatchingAllocator<U>&) const { return false; }
};

struct RegistrationCase {
  const char* name;
  bool failGrowth;
  DWORD error;  // ERROR_SUCCESS: registered
};
void PrintTo(const RegistrationCase& c, std::ostream* out) { *out << c.name; }

class RegisterAcceptedTest : public ::testing::TestWithParam<RegistrationCase> {
 protected:
  void TearDown() override {
    gWatched = nullptr;
    gFailGrowth = false;
    gCountsSeenByInsert.clear();
  }
};

TEST_P(RegisterAcceptedTest, ServerIsHeldBeforeInsertAndOnlyWhileRegistered) {
  const std::wstring name = testsupport::UniquePipeName();
  ScopedHandle instance = CreateInstance(name);
  ASSERT_TRUE(instance.IsValid()) << ::GetLastError();
  const ScopedHandle client = OpenClient(name);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();

  BasicConnectionRegistry<WatchingAllocator<RegistrySlot>> registry;
  // The reserved slots, taken by placeholders, so the next Insert grows.
  for (std::uintptr_t i = 1; i <= decltype(registry)::kReservedSlots; ++i) {
    ASSERT_NE(registry.Insert(reinterpret_cast<ClientConnection*>(i * 8)), 0u);
  }
  auto* const server = new ServerEndpoint();  // held once, as by its handle
  gWatched = server;
  gFailGrowth = GetParam().failGrowth;
  ::SetLastError(ERROR_SUCCESS);
  const ClientHandle handle = RegisterAccepted(registry, *server, std::move(instance));
  const DWORD error = handle != 0 ? ERROR_SUCCESS : ::GetLastError();
  gWatched = nullptr;

  ASSERT_EQ(gCountsSeenByInsert.size(), 1u) << "Insert did not grow the array";
  EXPECT_EQ(gCountsSeenByInsert[0], 2) << "the connection could be found before it held the server";
  EXPECT_EQ(error, GetParam().error);
  if (handle != 0) {
    EXPECT_EQ(server->referenceCount, 2);
    EXPECT_EQ(PeekError(client.Get()), static_cast<DWORD>(ERROR_SUCCESS));
    delete registry.Remove(handle);  // the close of the connection
  } else {
    EXPECT_EQ(PeekError(client.Get()), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  }
  EXPECT_EQ(server->referenceCount, 1) << "the connection's hold outlived it";
  ReleaseServerReference(server);
}

// clang-format off
const RegistrationCase kRegistrationCases[] = {
    {"Registered",   false, ERROR_SUCCESS},
    {"InsertFails",  true,  ERROR_OUTOFMEMORY},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Outcomes, RegisterAcceptedTest, ::testing::ValuesIn(kRegistrationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a client that came and went ----------------------------------------------

// An instance whose client opened it and closed it again before the
// connect: the connect reports ERROR_NO_DATA until it is disconnected.
class DepartedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = testsupport::UniquePipeName();
    pipe_ = CreateInstance(name_);
    ASSERT_TRUE(pipe_.IsValid()) << ::GetLastError();
    OpenClient(name_);  // opened and closed at once
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.Get();
    ASSERT_FALSE(::ConnectNamedPipe(pipe_.Get(), &overlapped));
    ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
  }
  // ExpectListening shows that a fresh connect on the instance waits, and
  // that a new client then completes it.
  void ExpectListening() {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.Get();
    ASSERT_FALSE(::ConnectNamedPipe(pipe_.Get(), &overlapped));
    ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    const ScopedHandle client = OpenClient(name_);
    EXPECT_TRUE(client.IsValid()) << ::GetLastError();
    DWORD unused = 0;
    EXPECT_TRUE(::GetOverlappedResult(pipe_.Get(), &overlapped, &unused, TRUE)) << ::GetLastError();
  }

  std::wstring name_;
  ScopedHandle pipe_;
  testsupport::ScopedEvent event_;
};

TEST_F(DepartedClientTest, DisconnectLetsTheInstanceListenAgain) {
  ::SetEvent(event_.Get());
  EXPECT_TRUE(DropDepartedClient(pipe_.Get(), event_.Get(), nullptr)) << ::GetLastError();
  EXPECT_FALSE(event_.IsSet()) << "the next connect needs a reset event";
  ExpectListening();
}

TEST_F(DepartedClientTest, SignalledCancelEventEndsWith995AfterTheDisconnect) {
  testsupport::ScopedEvent cancel;
  ::SetEvent(cancel.Get());
  EXPECT_FALSE(DropDepartedClient(pipe_.Get(), event_.Get(), cancel.Get()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  ExpectListening();
}

// No pipe state makes a connect report a departed client and its
// disconnect then fail, so the failing disconnect is shown on a handle that
// is no pipe: it must end the restart with the system's code, where a loop
// that ignored it would connect and fail the same way for ever.
TEST(DropDepartedClientTest, DisconnectThatFailsEndsWithTheSystemsCode) {
  const testsupport::ScopedEvent notAPipe;
  const testsupport::ScopedEvent event;
  ::SetLastError(ERROR_SUCCESS);
  const BOOL direct = ::DisconnectNamedPipe(notAPipe.Get());
  const DWORD systemError = ::GetLastError();
  ASSERT_FALSE(direct);
  ASSERT_NE(systemError, static_cast<DWORD>(ERROR_SUCCESS));

  ::SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(DropDepartedClient(notAPipe.Get(), event.Get(), nullptr));
  EXPECT_EQ(::GetLastError(), systemError);
}

}  // namespace
}  // namespace ryipc
