// call_memory_test.cpp — the out-of-memory paths of an encrypted call and of
// setting a key.
#include <gtest/gtest.h>

#include "connection.h"
#include "load_time_state.h"
#include "protocol/call.h"
#include "support/allocation_failure.h"
#include "support/pipe_names.h"
#include "support/raw_pipe.h"

namespace ryipc {
namespace {

// Drives an encrypted call and the setting of a key into a failed allocation. The fixture connects
// a client to a pipe end held by the test itself, so bytes the client writes can be counted there.
// Both tests set a key first and arm the failure after it, then check the error code and the state
// left behind.
const BYTE kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

class CallMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring name = testsupport::UniquePipeName();
    server_ = std::make_unique<testsupport::RawPipe>(testsupport::kServerEnd, name);
    handle_ = Connect<wchar_t>(nullptr, name.c_str(), 1);
    ASSERT_NE(handle_, 0u);
    connection_ = Registry().Lookup(handle_);
    ASSERT_TRUE(connection_);
  }
  void TearDown() override {
    connection_.Reset();
    CloseClient(handle_);
  }

  std::unique_ptr<testsupport::RawPipe> server_;
  ClientHandle handle_ = 0;
  ConnectionUse connection_;
};

TEST_F(CallMemoryTest, EncryptedRequestThatCannotBeStagedFailsBeforeAnythingIsWritten) {
  ASSERT_TRUE(SetClientPrivacy(*connection_, kKey));
  const char request[] = "secret";
  DWORD replySize = 0;
  // Armed once the key is in place, so the failure falls on Call and not on SetClientPrivacy.
  testsupport::ScopedAllocationFailure failure(0);
  EXPECT_FALSE(Call(connection_->channel, connection_->cipher.get(), 1, request, sizeof request,
                    nullptr, 0, &replySize, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  EXPECT_TRUE(failure.Failed());
  // Starts at 1 so that the 0 expected below must come from PeekNamedPipe.
  DWORD available = 1;
  ASSERT_TRUE(::PeekNamedPipe(server_->Get(), nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u) << "nothing reached the pipe";
}

TEST_F(CallMemoryTest, KeyThatCannotBeExpandedLeavesPrivacyOff) {
  ASSERT_TRUE(SetClientPrivacy(*connection_, kKey));
  // Without a cipher here, the null check at the end would hold even if nothing had been removed.
  ASSERT_NE(connection_->cipher, nullptr);
  testsupport::ScopedAllocationFailure failure(0);
  EXPECT_FALSE(SetClientPrivacy(*connection_, kKey));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  EXPECT_EQ(connection_->cipher, nullptr) << "the old key was removed first";
}

}  // namespace
}  // namespace ryipc
