// accept_test.cpp — the restart of an accept after a client that came and
// went, which ends when its disconnect fails.
#include "pipe/accept.h"

#include <gtest/gtest.h>

#include <string>

#include "core/scoped.h"
#include "support/events.h"
#include "support/pipe_client.h"
#include "support/pipe_names.h"

namespace ryipc {
namespace {

using testsupport::OpenClient;
using testsupport::PipePath;

ScopedHandle CreateInstance(const std::wstring& name) {
  return ScopedHandle(::CreateNamedPipeW(
      PipePath(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 5000, nullptr));
}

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
    const UniqueHandle client = OpenClient(name_);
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
