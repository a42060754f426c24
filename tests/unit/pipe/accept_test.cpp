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

#include "connection.h"
#include "core/client_connection.h"
#include "core/registry.h"
#include "core/scoped.h"
#include "pipe/server_endpoint.h"
#include "support/allocation_failure.h"
#include "support/events.h"
#include "support/pipe_names.h"

namespace ryipc {
namespace {

using testsupport::PipePath;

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

// What the registry's allocations saw of the watched server: the slot array
// grows inside Insert, at the moment a thread that found the new handle and
// closed it would meet the server. A fixed array, since the watch runs
// inside operator new.
struct ReferenceWatch {
  const ServerEndpoint* server = nullptr;
  LONG seen[16] = {};
  int count = 0;
};
void NoteReferences(void* context) {
  auto& watch = *static_cast<ReferenceWatch*>(context);
  if (watch.count < 16) watch.seen[watch.count] = watch.server->referenceCount;
  ++watch.count;
}

struct RegistrationCase {
  const char* name;
  int failAllocation;  // -1: none; else how many allocations succeed first
  DWORD error;         // ERROR_SUCCESS: registered
};
void PrintTo(const RegistrationCase& c, std::ostream* out) { *out << c.name; }

class RegisterAcceptedTest : public ::testing::TestWithParam<RegistrationCase> {
 protected:
  // The reserved slots, taken by placeholders, so the next Insert grows.
  void SetUp() override {
    for (std::uintptr_t i = 1; i <= ConnectionRegistry::kReservedSlots; ++i) {
      const ClientHandle handle = Registry().Insert(reinterpret_cast<ClientConnection*>(i * 8));
      ASSERT_NE(handle, 0u);
      placeholders_.push_back(handle);
    }
  }
  void TearDown() override {
    for (const ClientHandle handle : placeholders_) Registry().Remove(handle);
  }
  std::vector<ClientHandle> placeholders_;
};

TEST_P(RegisterAcceptedTest, ServerIsHeldBeforeInsertAndOnlyWhileRegistered) {
  const std::wstring name = testsupport::UniquePipeName();
  ScopedHandle instance = CreateInstance(name);
  ASSERT_TRUE(instance.IsValid()) << ::GetLastError();
  const ScopedHandle client = OpenClient(name);
  ASSERT_TRUE(client.IsValid()) << ::GetLastError();

  ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.IsValid()) << ::GetLastError();
  auto* const server = new ServerEndpoint();  // held once, as by its handle
  ReferenceWatch watch;
  watch.server = server;
  ClientHandle handle = 0;
  DWORD error = ERROR_SUCCESS;
  {
    std::unique_ptr<testsupport::ScopedAllocationFailure> failure;
    if (GetParam().failAllocation >= 0) {
      failure = std::make_unique<testsupport::ScopedAllocationFailure>(GetParam().failAllocation);
    }
    const testsupport::ScopedAllocationWatch watching(NoteReferences, &watch);
    ::SetLastError(ERROR_SUCCESS);
    handle = RegisterAccepted(*server, std::move(instance), std::move(event));
    error = handle != 0 ? ERROR_SUCCESS : ::GetLastError();
  }

  // The record, then the slot array that Insert grows.
  ASSERT_GE(watch.count, 2) << "Insert did not grow the array";
  for (int i = 0; i < watch.count && i < 16; ++i) {
    EXPECT_EQ(watch.seen[i], 2) << "the connection could be found before it held the server";
  }
  EXPECT_EQ(error, GetParam().error);
  if (handle != 0) {
    EXPECT_EQ(server->referenceCount, 2);
    EXPECT_EQ(PeekError(client.Get()), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(CloseClient(handle));
  } else {
    EXPECT_EQ(PeekError(client.Get()), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  }
  EXPECT_EQ(server->referenceCount, 1) << "the connection's hold outlived it";
  ReleaseServerReference(server);
}

// clang-format off
const RegistrationCase kRegistrationCases[] = {
    {"Registered",   -1, ERROR_SUCCESS},
    {"InsertFails",   1, ERROR_OUTOFMEMORY},  // the record is made, the growth fails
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
