// registry_full_test.cpp — a process that fills the registry with real
// connections: the next connect is refused with 1158 until one is closed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ryipc.h"
#include "support/peers.h"
#include "support/pipe_names.h"

namespace {

// Runs as a peer process that is both ends of its pipe: each connect gets a fresh server instance,
// and the handles returned are checked against the exact values expected, first while filling,
// then after one slot is freed.
RYIPC_PEER_MAIN(FillRegistry) {
  int failures = 0;
  const std::wstring path = testsupport::PipePath(args.at(0));
  std::vector<HANDLE> instances;
  std::vector<ClientHandle> clients;
  auto connect = [&] {
    const HANDLE instance = ::CreateNamedPipeW(
        path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0, 5000, nullptr);
    if (instance != INVALID_HANDLE_VALUE) instances.push_back(instance);
    return RyIpcConnectEx(nullptr, args.at(0).c_str(), 1);
  };
  for (DWORD i = 1; i <= 65535; ++i) {
    const ClientHandle client = connect();
    // Handles must come in order, the count in the high half: i = 1 gives 0x00018000. The later
    // checks build on this, so a mismatch ends the run.
    if (client != ((i << 16) | 0x8000u)) {
      std::fprintf(stderr, "connect %lu gave %08lx, error %lu\n", i, client, ::GetLastError());
      return 1;
    }
    clients.push_back(client);
  }
  PEER_CHECK(connect() == 0);
  PEER_CHECK(::GetLastError() == ERROR_NO_MORE_USER_HANDLES);
  // The refused connect closed the pipe it had opened.
  DWORD available = 0;
  // The last instance is the refused connect's; a client end still open would let the peek succeed
  // with zero bytes.
  PEER_CHECK(!::PeekNamedPipe(instances.back(), nullptr, 0, nullptr, &available, nullptr));
  PEER_CHECK(::GetLastError() == ERROR_BROKEN_PIPE);
  PEER_CHECK(RyIpcCloseClient(clients[4999]));
  // Index 4999 held 0x13888000; its slot returns as 0x13888001, so the closed handle's value
  // differs from the new one.
  PEER_CHECK(connect() == ((5000u << 16) | 0x8001u));
  PEER_CHECK(connect() == 0 && ::GetLastError() == ERROR_NO_MORE_USER_HANDLES);
  return failures;
}

TEST(RegistryLimitTest, FullRegistryRefusesConnectsUntilOneIsClosed) {
  EXPECT_EQ(testsupport::RunPeer("FillRegistry", {testsupport::UniquePipeName()}, 240000), 0);
}

}  // namespace
