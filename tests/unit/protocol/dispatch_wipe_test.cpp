// dispatch_wipe_test.cpp — on a connection with a key, the buffers in which
// a request was decrypted and its reply written hold only zeros when the
// heap gets them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "load_time_state.h"
#include "protocol/call.h"
#include "protocol/dispatch.h"
#include "server_handles.h"
#include "support/freed_blocks.h"
#include "support/pipe_names.h"

namespace ryipc {
namespace {

// Sends one encrypted request through Invoke and inspects the heap blocks freed meanwhile. The
// fixture creates a server, connects a client, accepts it and gives both ends the same key. A
// second thread makes the call while the test thread dispatches it to Echo, since the caller waits
// for the reply. The echoed bytes prove that plaintext really passed through the buffers before
// their contents at the time of freeing are judged.
const BYTE kKey[16] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121, 98, 219};

// Echo answers with the request, in place or into the separate buffer.
DWORD WINAPI Echo(void*, DWORD, const void* request, DWORD requestSize, void* reply,
                  DWORD replyCapacity, DWORD* replySize) {
  const DWORD size = std::min(requestSize, replyCapacity);
  // With a shared buffer, request and reply can be the same memory, which memmove allows and
  // memcpy does not.
  if (size != 0) std::memmove(reply, request, size);
  *replySize = size;
  return 0;
}

struct WipeCase {
  const char* name;
  DWORD code;
  DWORD requestSize;
  DWORD replyCapacity;
  std::size_t buffers;  // the dispatch allocates
};
void PrintTo(const WipeCase& c, std::ostream* out) { *out << c.name; }

// The sizes make one buffer serve equal limits, then a reply limit well above the request; the
// flag in the last code asks for two buffers.
const WipeCase kWipeCases[] = {
    {"Shared", 0x11, 1000, 1000, 1},
    {"SharedReplyLonger", 0x12, 100, 3000, 1},
    {"Separate", RYIPC_CODE_SEPARATE_BUFFERS | 0x13, 1000, 2000, 2},
};

class DispatchWipeTest : public ::testing::TestWithParam<WipeCase> {
 protected:
  void SetUp() override {
    const std::wstring name = testsupport::UniquePipeName();
    server_ = CreateServer<wchar_t>(name.c_str(), nullptr, 0);
    ASSERT_NE(server_, 0u) << ::GetLastError();
    client_ = Connect<wchar_t>(nullptr, name.c_str(), 1);
    ASSERT_NE(client_, 0u) << ::GetLastError();
    accepted_ = WaitForConnect(server_, nullptr);
    ASSERT_NE(accepted_, 0u) << ::GetLastError();
    for (const ClientHandle handle : {client_, accepted_}) {
      ASSERT_TRUE(SetClientPrivacy(*Registry().Lookup(handle), kKey));
    }
  }
  // A handle is 0 if SetUp stopped before making it or the test has already closed it, so a
  // half-built fixture can be torn down too.
  void TearDown() override {
    if (accepted_ != 0) CloseClient(accepted_);
    if (client_ != 0) CloseClient(client_);
    if (server_ != 0) CloseServer(server_);
  }

  std::uint32_t server_ = 0;
  ClientHandle client_ = 0;
  ClientHandle accepted_ = 0;
};

TEST_P(DispatchWipeTest, KeyedConnectionsBuffersAreWipedBeforeTheyAreFreed) {
  const WipeCase& c = GetParam();
  std::vector<BYTE> request(c.requestSize);
  // The values run from 1 to 251 and start again (index 250 gives 251, index 251 gives 1). None is
  // 0, so a buffer still holding the request cannot pass for a wiped one.
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<BYTE>(i % 251 + 1);
  std::vector<BYTE> reply(c.replyCapacity);
  DWORD replySize = 0;
  bool called = false;
  std::thread caller([&] {
    Connection& client = *Registry().Lookup(client_);
    called = Call(client.channel, client.cipher.get(), c.code, request.data(), c.requestSize,
                  reply.data(), c.replyCapacity, &replySize, nullptr);
  });
  bool served = false;
  std::vector<testsupport::FreedBlock> blocks;
  blocks.reserve(testsupport::ScopedFreedBlocks::kMaxBlocks);  // frees nothing while recording
  {
    testsupport::ScopedFreedBlocks freed;
    Connection& accepted = *Registry().Lookup(accepted_);
    served = Invoke(accepted.channel, accepted.cipher.get(),
                    accepted.server.Get()->privateSecurity.get(), nullptr, Echo, nullptr);
    // Copied out while the recorder is still in scope, and capped because the count may exceed the
    // blocks it keeps.
    for (std::size_t i = 0; i < std::min(freed.Count(), freed.kMaxBlocks); ++i) {
      blocks.push_back(freed.At(i));
    }
  }
  if (!served) {
    // The exchange leaves accepted_ at 0, so TearDown does not close the handle again.
    CloseClient(std::exchange(accepted_, 0));  // ends the caller's wait
  }
  // Joined ahead of the assertions: one that fails returns from the test, and destroying a
  // joinable thread ends the process. The join also makes called and replySize ready to read.
  caller.join();
  ASSERT_TRUE(served) << ::GetLastError();
  ASSERT_TRUE(called);
  const DWORD echoed = std::min(c.requestSize, c.replyCapacity);
  ASSERT_EQ(replySize, echoed);
  EXPECT_TRUE(std::equal(request.begin(), request.begin() + echoed, reply.begin()));

  ASSERT_EQ(blocks.size(), c.buffers) << "the dispatch frees its buffers before it returns";
  for (const testsupport::FreedBlock& block : blocks) {
    // A lower bound of 1000, 100 and 1000 bytes for the three cases, so a small unrelated block
    // would not be taken for a payload buffer.
    EXPECT_GE(block.size, std::min(c.requestSize, c.replyCapacity));
    EXPECT_TRUE(block.allZero) << "a block of " << block.size << " bytes held plaintext";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DispatchWipeTest, ::testing::ValuesIn(kWipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ryipc
