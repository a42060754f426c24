// connection_test.cpp — a connection record releases everything it holds
// however it goes: closed through its handle (at once, or with the last
// use of an export still running on it), destroyed on its own, or never
// registered; it holds its server before it can be found; and the server
// record goes with the last connection that held it.
#include "connection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/scoped.h"
#include "load_time_state.h"
#include "pipe/server_endpoint.h"
#include "support/allocation_failure.h"
#include "support/freed_blocks.h"
#include "support/handle_census.h"
#include "support/peers.h"
#include "support/pipe_client.h"
#include "support/pipe_names.h"

namespace ryipc {
namespace {

bool IsOpenHandle(HANDLE handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) != FALSE;
}

// Any kernel object stands in for the pipe and its event: the record only
// closes them.
HANDLE NewKernelHandle() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

OpenedPipe StandInPipe() {
  return OpenedPipe{ScopedHandle(NewKernelHandle()), ScopedHandle(NewKernelHandle())};
}

// ---- closed through its handle --------------------------------------------

// NewRecord is a first use of a new record of `opened`, with a close event
// of its own.
ConnectionUse NewRecord(OpenedPipe opened, ServerReference server = {}) {
  return ConnectionUse::Adopt(
      new Connection(std::move(opened), ScopedHandle(NewKernelHandle()), std::move(server)));
}

TEST(CloseClientTest, ClosesThePipeAndRefusesTheHandleAfterwards) {
  OpenedPipe opened = StandInPipe();
  const HANDLE pipe = opened.pipe.Get();
  const HANDLE event = opened.completionEvent.Get();
  ConnectionUse record = NewRecord(std::move(opened));
  const HANDLE closeEvent = record->closed.Get();
  record->cipher.reset(new CipherContext{});
  const ClientHandle handle = Registry().Insert(std::move(record));
  ASSERT_NE(handle, 0u);

  EXPECT_TRUE(CloseClient(handle));
  EXPECT_FALSE(IsOpenHandle(pipe));
  EXPECT_FALSE(IsOpenHandle(event));
  EXPECT_FALSE(IsOpenHandle(closeEvent));
  EXPECT_FALSE(Registry().Lookup(handle));

  ::SetLastError(0);
  EXPECT_FALSE(CloseClient(handle));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// An export running on the handle holds a use of the record: the close
// refuses the handle at once and tells the export, but what the record
// holds goes only with that use.
TEST(CloseClientTest, RecordInUseLastsUntilItsLastUseGoes) {
  auto* server = new ServerEndpoint();  // held once, as by its handle
  OpenedPipe opened = StandInPipe();
  const HANDLE pipe = opened.pipe.Get();
  const ClientHandle handle =
      Registry().Insert(NewRecord(std::move(opened), ServerReference(*server)));
  ASSERT_NE(handle, 0u);
  ConnectionUse working = Registry().Lookup(handle);
  ASSERT_TRUE(working);
  const HANDLE closeEvent = working->closed.Get();
  EXPECT_EQ(::WaitForSingleObject(closeEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  EXPECT_TRUE(CloseClient(handle));
  EXPECT_FALSE(Registry().Lookup(handle)) << "a closed handle found its record";
  ::SetLastError(0);
  EXPECT_FALSE(CloseClient(handle));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(working->closing, 1);
  EXPECT_EQ(::WaitForSingleObject(closeEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0))
      << "a wait of the running export would go on";
  EXPECT_TRUE(IsOpenHandle(pipe)) << "closed under the running export";
  EXPECT_EQ(server->referenceCount, 2);

  working.Reset();
  EXPECT_FALSE(IsOpenHandle(pipe));
  EXPECT_FALSE(IsOpenHandle(closeEvent));
  EXPECT_EQ(server->referenceCount, 1);
  ReleaseServerReference(server);
}

TEST(CloseClientTest, ZeroAndUnissuedHandlesAreRefused) {
  for (const ClientHandle handle : {0u, 0x00008000u, 0xFFFF8000u}) {
    ::SetLastError(0);
    EXPECT_FALSE(CloseClient(handle));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST(CloseClientTest, DropsOneReferenceOnTheOwningServer) {
  auto* server = new ServerEndpoint();  // held once, as by its handle
  const ClientHandle first = Registry().Insert(NewRecord(StandInPipe(), ServerReference(*server)));
  const ClientHandle second = Registry().Insert(NewRecord(StandInPipe(), ServerReference(*server)));
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(server->referenceCount, 3);

  ASSERT_TRUE(CloseClient(first));
  EXPECT_EQ(server->referenceCount, 2);
  ASSERT_TRUE(CloseClient(second));
  EXPECT_EQ(server->referenceCount, 1);
  ReleaseServerReference(server);  // the handle's own hold frees it
}

// ---- never closed through a handle -----------------------------------------

// Each case ends a record that RyIpcCloseClient never sees.
struct UnclosedCase {
  const char* name;
  // Ends a record of `opened` holding `server`; returns the last error, or
  // ERROR_SUCCESS when the record was destroyed on its own.
  DWORD (*end)(OpenedPipe opened, ServerEndpoint& server);
  DWORD error;
};
void PrintTo(const UnclosedCase& c, std::ostream* out) { *out << c.name; }

const UnclosedCase kUnclosedCases[] = {
    {"DestroyedOnItsOwn",
     [](OpenedPipe opened, ServerEndpoint& server) {
       const std::unique_ptr<Connection> record(new Connection(
           std::move(opened), ScopedHandle(NewKernelHandle()), ServerReference(server)));
       EXPECT_EQ(server.referenceCount, 2);
       return static_cast<DWORD>(ERROR_SUCCESS);
     },
     ERROR_SUCCESS},
    {"LastUseDropped",
     [](OpenedPipe opened, ServerEndpoint& server) {
       ConnectionUse first = NewRecord(std::move(opened), ServerReference(server));
       ConnectionUse second(*first);
       first.Reset();
       EXPECT_EQ(server.referenceCount, 2) << "the record went with a use still held";
       return static_cast<DWORD>(ERROR_SUCCESS);
     },
     ERROR_SUCCESS},
    {"RecordNotAllocated",
     [](OpenedPipe opened, ServerEndpoint& server) {
       const testsupport::ScopedAllocationFailure failure(0);
       EXPECT_EQ(RegisterConnection(std::move(opened), ServerReference(server)), 0u);
       const DWORD error = ::GetLastError();
       EXPECT_TRUE(failure.Failed());
       return error;
     },
     ERROR_OUTOFMEMORY},
};

class UnclosedRecordTest : public ::testing::TestWithParam<UnclosedCase> {};

TEST_P(UnclosedRecordTest, LeaksNoHandleAndNoServerReference) {
  auto* server = new ServerEndpoint();  // held once, as by its handle
  const int handlesBefore = testsupport::CountOpenHandles();
  EXPECT_EQ(GetParam().end(StandInPipe(), *server), GetParam().error);
  EXPECT_EQ(testsupport::CountOpenHandles(), handlesBefore) << "the pipe or its event is open";
  EXPECT_EQ(server->referenceCount, 1) << "the record's hold outlived it";
  ReleaseServerReference(server);
}

INSTANTIATE_TEST_SUITE_P(Ways, UnclosedRecordTest, ::testing::ValuesIn(kUnclosedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Freed tells whether `block` is among the blocks that `freed` recorded.
bool Freed(const testsupport::ScopedFreedBlocks& freed, const void* block) {
  for (std::size_t i = 0; i < freed.Count() && i < freed.kMaxBlocks; ++i) {
    if (freed.At(i).address == block) return true;
  }
  return false;
}

TEST(ServerLifetimeTest, ServerRecordIsFreedWithTheLastConnectionThatHeldIt) {
  auto* server = new ServerEndpoint();
  auto first = std::make_unique<Connection>(StandInPipe(), ScopedHandle(NewKernelHandle()),
                                            ServerReference(*server));
  auto second = std::make_unique<Connection>(StandInPipe(), ScopedHandle(NewKernelHandle()),
                                             ServerReference(*server));
  ReleaseServerReference(server);  // the handle is closed first
  EXPECT_EQ(server->referenceCount, 2);
  {
    const testsupport::ScopedFreedBlocks freed;
    first.reset();
    EXPECT_FALSE(Freed(freed, server)) << "freed while a connection still held it";
  }
  EXPECT_EQ(server->referenceCount, 1);
  const testsupport::ScopedFreedBlocks freed;
  second.reset();
  EXPECT_TRUE(Freed(freed, server)) << "the last connection left the server record behind";
}

// ---- the order of registration ---------------------------------------------

ScopedHandle CreateInstance(const std::wstring& name) {
  return ScopedHandle(::CreateNamedPipeW(
      testsupport::PipePath(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 5000, nullptr));
}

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

// The registration of an accepted instance in a fresh process, whose
// registry has its reserved slots and no more: with those taken by
// placeholders, the Insert must grow the slot array. Arguments: how many
// allocations succeed before one fails (-1: none fails), and the expected
// code (0: registered).
RYIPC_PEER_MAIN(RegistrationOrder) {
  int failures = 0;
  const int failAllocation = std::stoi(args.at(0));
  const DWORD expected = static_cast<DWORD>(std::stoul(args.at(1)));
  for (std::uint32_t i = 1; i <= HandleTable<ConnectionUse>::kReservedSlots; ++i) {
    PEER_CHECK(Registry().Insert(NewRecord(OpenedPipe())) != 0);
  }
  const std::wstring name = testsupport::UniquePipeName();
  OpenedPipe accepted{CreateInstance(name), ScopedHandle(NewKernelHandle())};
  const UniqueHandle client = testsupport::OpenClient(name);
  PEER_CHECK(accepted.IsOpen());
  PEER_CHECK(client.IsValid());

  auto* const server = new ServerEndpoint();  // held once, as by its handle
  ReferenceWatch watch;
  watch.server = server;
  ClientHandle handle = 0;
  DWORD error = ERROR_SUCCESS;
  {
    std::unique_ptr<testsupport::ScopedAllocationFailure> failure;
    if (failAllocation >= 0) {
      failure = std::make_unique<testsupport::ScopedAllocationFailure>(failAllocation);
    }
    const testsupport::ScopedAllocationWatch watching(NoteReferences, &watch);
    ::SetLastError(ERROR_SUCCESS);
    handle = RegisterConnection(std::move(accepted), ServerReference(*server));
    error = handle != 0 ? ERROR_SUCCESS : ::GetLastError();
  }

  // The record, then the slot array that Insert grows.
  PEER_CHECK(watch.count >= 2);  // else Insert did not grow the array
  for (int i = 0; i < watch.count && i < 16; ++i) {
    PEER_CHECK(watch.seen[i] == 2);  // else the connection could be found before it held the server
  }
  PEER_CHECK(error == expected);
  if (handle != 0) {
    PEER_CHECK(server->referenceCount == 2);
    PEER_CHECK(testsupport::PeekError(client.Get()) == static_cast<DWORD>(ERROR_SUCCESS));
    PEER_CHECK(CloseClient(handle));
  } else {
    PEER_CHECK(testsupport::PeekError(client.Get()) == static_cast<DWORD>(ERROR_BROKEN_PIPE));
  }
  PEER_CHECK(server->referenceCount == 1);  // else the connection's hold outlived it
  ReleaseServerReference(server);
  return failures;
}

struct RegistrationCase {
  const char* name;
  int failAllocation;  // -1: none; else how many allocations succeed first
  DWORD error;         // ERROR_SUCCESS: registered
};
void PrintTo(const RegistrationCase& c, std::ostream* out) { *out << c.name; }

class RegisterConnectionTest : public ::testing::TestWithParam<RegistrationCase> {};

// Runs in a process of its own: only a fresh registry is sure to grow at
// the next Insert.
TEST_P(RegisterConnectionTest, ServerIsHeldBeforeInsertAndOnlyWhileRegistered) {
  const RegistrationCase& c = GetParam();
  EXPECT_EQ(testsupport::RunPeer("RegistrationOrder",
                                 {std::to_wstring(c.failAllocation), std::to_wstring(c.error)}),
            0);
}

// clang-format off
const RegistrationCase kRegistrationCases[] = {
    {"Registered",   -1, ERROR_SUCCESS},
    {"InsertFails",   1, ERROR_OUTOFMEMORY},  // the record is made, the growth fails
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Outcomes, RegisterConnectionTest, ::testing::ValuesIn(kRegistrationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ryipc
