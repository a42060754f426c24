// client_connection_test.cpp — closing a connection releases everything it
// holds, and only once.
#include "core/client_connection.h"

#include <gtest/gtest.h>

#include "connection.h"
#include "core/registry.h"
#include "crypto/cipher_context.h"
#include "pipe/server_endpoint.h"

namespace ryipc {
namespace {

bool IsOpenHandle(HANDLE handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) != FALSE;
}

// Any kernel object stands in for the pipe: the record only closes it.
HANDLE NewKernelHandle() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(CloseClientTest, ClosesThePipeAndRefusesTheHandleAfterwards) {
  const HANDLE pipe = NewKernelHandle();
  auto* record = new ClientConnection(pipe);
  record->cipher.reset(new CipherContext{});
  const ClientHandle handle = Registry().Insert(record);
  ASSERT_NE(handle, 0u);

  EXPECT_TRUE(CloseClient(handle));
  EXPECT_FALSE(IsOpenHandle(pipe));
  EXPECT_EQ(Registry().Lookup(handle), nullptr);

  ::SetLastError(0);
  EXPECT_FALSE(CloseClient(handle));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(CloseClientTest, ZeroAndUnissuedHandlesAreRefused) {
  for (const ClientHandle handle : {0u, 0x00008000u, 0xFFFF8000u}) {
    ::SetLastError(0);
    EXPECT_FALSE(CloseClient(handle));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST(CloseClientTest, DropsOneReferenceOnTheOwningServer) {
  // Held by its handle and by two accepted connections.
  auto* server = new ServerEndpoint();
  AddServerReference(server);
  AddServerReference(server);
  const ClientHandle first = Registry().Insert(new ClientConnection(NewKernelHandle(), server));
  const ClientHandle second = Registry().Insert(new ClientConnection(NewKernelHandle(), server));

  ASSERT_TRUE(CloseClient(first));
  EXPECT_EQ(server->referenceCount, 2);
  ASSERT_TRUE(CloseClient(second));
  EXPECT_EQ(server->referenceCount, 1);
  ReleaseServerReference(server);  // the handle's own hold frees it
}

}  // namespace
}  // namespace ryipc
