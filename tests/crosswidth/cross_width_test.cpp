// cross_width_test.cpp — a 32-bit and a 64-bit ryipc speak the same wire.
// This program, as a client, calls a server run by its twin of the other
// pointer width (the same program built in the other build tree, started as
// the peer CrossWidthServer): payloads of every size in clear and
// encrypted, the handler's status, the access bits, a cancelled call, and
// the DACL that the other width's server gives its pipe. The 32-bit tree's
// run covers 32-bit clients of a 64-bit server, the 64-bit tree's run the
// reverse.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ryipc.h"
#include "support/bytes.h"
#include "support/events.h"
#include "support/peers.h"
#include "support/pipe_names.h"
#include "support/program.h"
#include "support/timeouts.h"
#include "support/well_known_sid.h"
#include "unique_handle.h"

namespace {

using testsupport::ScopedEvent;

constexpr int kOwnWidth = 8 * sizeof(void*);

// What the peer's handler does, chosen by the low 16 bits of the code.
constexpr DWORD kTransform = 1;                   // reply: every request byte plus one
constexpr DWORD kStatus = 2;                      // no reply, this status instead
constexpr DWORD kReportCode = 3;                  // reply: the 32-bit code the handler saw
constexpr DWORD kSlow = 4;                        // waits for the release event, then replies
constexpr DWORD kApplicationStatus = 0x2000ABCD;  // bit 29: an application's own code

const BYTE kKey[RYIPC_KEY_SIZE] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

DWORD WINAPI Serve(void* context, DWORD code, const void* request, DWORD requestSize, void* reply,
                   DWORD replyCapacity, DWORD* replySize) {
  const auto* in = static_cast<const BYTE*>(request);
  auto* out = static_cast<BYTE*>(reply);
  switch (code & 0xFFFF) {
    case kTransform:
      if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER;
      for (DWORD i = 0; i < requestSize; ++i) out[i] = static_cast<BYTE>(in[i] + 1);
      *replySize = requestSize;
      return 0;
    case kStatus: return kApplicationStatus;
    case kReportCode:
      if (replyCapacity < sizeof code) return ERROR_INSUFFICIENT_BUFFER;
      std::memcpy(out, &code, sizeof code);
      *replySize = sizeof code;
      return 0;
    case kSlow:
      ::WaitForSingleObject(static_cast<HANDLE>(context), testsupport::kActionTimeoutMs);
      return 0;
  }
  return ERROR_INVALID_FUNCTION;
}

// CrossWidthServer PIPE FLAGS KEY|-: serves one connection after another
// until the event EventName(PIPE, "stop") is set. Prints "ready WIDTH" once
// it listens.
RYIPC_PEER_MAIN(CrossWidthServer) {
  int failures = 0;
  const std::wstring& pipe = args.at(0);
  const DWORD flags = std::stoul(args.at(1));
  const bool keyed = args.at(2) != L"-";
  ScopedEvent stop(testsupport::EventName(pipe, L"stop"));
  ScopedEvent release(testsupport::EventName(pipe, L"release"));
  const ServerHandle server = RyIpcCreateServerEx(pipe.c_str(), nullptr, flags);
  if (server == nullptr) {
    std::fprintf(stderr, "RyIpcCreateServerEx failed with %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("ready %d\n", kOwnWidth);
  std::fflush(stdout);
  for (;;) {
    const ClientHandle client = RyIpcWaitForConnect(server, stop.Get());
    if (client == 0) {
      PEER_CHECK(::GetLastError() == ERROR_OPERATION_ABORTED);
      break;
    }
    if (keyed) PEER_CHECK(RyIpcSetClientPrivacy(client, kKey));
    // Until the client goes (or gives up on a call) or the stop event.
    while (RyIpcInvoke(client, release.Get(), Serve, stop.Get())) {
    }
    PEER_CHECK(RyIpcCloseClient(client));
  }
  PEER_CHECK(RyIpcCloseServer(server));
  return failures;
}

#ifdef RYIPC_OTHER_WIDTH_PROGRAM

// OtherWidthServer runs CrossWidthServer in the other width's program and
// stops it (checking that it ends cleanly) when it goes out of scope.
class OtherWidthServer {
 public:
  OtherWidthServer(DWORD flags, bool keyed)
      : pipe_(testsupport::UniquePipeName()),
        stop_(testsupport::EventName(pipe_, L"stop")),
        release_(testsupport::EventName(pipe_, L"release")) {
    const std::wstring flagsText = std::to_wstring(flags);
    program_ = std::make_unique<testsupport::Program>(
        RYIPC_OTHER_WIDTH_PROGRAM, std::vector<std::wstring>{L"--peer=CrossWidthServer", pipe_,
                                                             flagsText, keyed ? L"key" : L"-"});
  }
  ~OtherWidthServer() {
    ::SetEvent(release_.Get());
    ::SetEvent(stop_.Get());
    EXPECT_EQ(program_->WaitForExit(), 0) << "the other width's server: " << program_->Errors();
  }

  // Start waits until the server listens and checks that it is the other width.
  void Start() {
    ASSERT_TRUE(program_->WaitForOutput("ready ")) << program_->Errors();
    const std::string out = program_->Output();
    const int width = std::atoi(out.c_str() + out.find("ready ") + 6);
    ASSERT_TRUE(width == 32 || width == 64) << out;
    ASSERT_NE(width, kOwnWidth) << "the peer program has this program's width";
  }
  const std::wstring& Pipe() const { return pipe_; }
  HANDLE Release() const { return release_.Get(); }

 private:
  std::wstring pipe_;
  ScopedEvent stop_, release_;
  std::unique_ptr<testsupport::Program> program_;
};

struct WidthCase {
  const char* name;
  bool keyed;
};
void PrintTo(const WidthCase& c, std::ostream* out) { *out << c.name; }

class CrossWidthTest : public testing::TestWithParam<WidthCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(server_.Start());
    client_ = RyIpcConnectEx(nullptr, server_.Pipe().c_str(), 5000);
    ASSERT_NE(client_, 0u) << ::GetLastError();
    if (GetParam().keyed) {
      ASSERT_TRUE(RyIpcSetClientPrivacy(client_, kKey)) << ::GetLastError();
    }
  }
  void TearDown() override {
    if (client_ != 0) {
      EXPECT_TRUE(RyIpcCloseClient(client_)) << ::GetLastError();
    }
  }

  OtherWidthServer server_{0, GetParam().keyed};
  ClientHandle client_ = 0;
};

TEST_P(CrossWidthTest, PayloadsOfEverySizeComeBackTransformed) {
  std::vector<BYTE> reply(RYIPC_MAX_PAYLOAD);
  for (const DWORD size : {0u, 1u, 16u, 17u, 4096u, 65536u}) {
    SCOPED_TRACE(size);
    std::vector<BYTE> request(size), expected(size);
    for (DWORD i = 0; i < size; ++i) {
      request[i] = static_cast<BYTE>(i * 7 + size);
      expected[i] = static_cast<BYTE>(request[i] + 1);
    }
    DWORD replySize = 0xFFFFFFFF;
    ASSERT_TRUE(RyIpcCall(client_, kTransform, request.data(), size, reply.data(),
                          static_cast<DWORD>(reply.size()), &replySize, nullptr))
        << ::GetLastError();
    ASSERT_EQ(replySize, size);
    EXPECT_EQ(testsupport::Bytes(reply.data(), size), testsupport::Bytes(expected));
  }
}

TEST_P(CrossWidthTest, HandlersStatusBecomesTheCallsError) {
  BYTE reply[16];
  DWORD replySize = 99;
  EXPECT_FALSE(RyIpcCall(client_, kStatus, "x", 1, reply, sizeof reply, &replySize, nullptr));
  EXPECT_EQ(::GetLastError(), kApplicationStatus);
  EXPECT_EQ(replySize, 0u);
  // The connection serves on.
  EXPECT_TRUE(RyIpcCall(client_, kTransform, "a", 1, reply, sizeof reply, &replySize, nullptr))
      << ::GetLastError();
  EXPECT_EQ(reply[0], 'b');
}

TEST_P(CrossWidthTest, AccessBitsPassTheCheckAndReachTheHandlerUnchanged) {
  for (const DWORD bits :
       {RYIPC_CODE_ACCESS_READ, RYIPC_CODE_ACCESS_WRITE,
        RYIPC_CODE_ACCESS_READ | RYIPC_CODE_ACCESS_WRITE | RYIPC_CODE_SEPARATE_BUFFERS}) {
    SCOPED_TRACE(testing::Message() << std::hex << bits);
    const DWORD code = bits | 0x00420000 | kReportCode;
    DWORD seen = 0, replySize = 0;
    ASSERT_TRUE(RyIpcCall(client_, code, nullptr, 0, &seen, sizeof seen, &replySize, nullptr))
        << ::GetLastError();
    EXPECT_EQ(replySize, sizeof seen);
    EXPECT_EQ(seen, code);
  }
}

TEST_P(CrossWidthTest, CancelledCallEndsWith995) {
  ScopedEvent cancel;
  std::thread canceller([&cancel] {
    ::Sleep(300);
    ::SetEvent(cancel.Get());
  });
  BYTE reply[16];
  DWORD replySize = 99;
  const BOOL ok =
      RyIpcCall(client_, kSlow, "slow", 4, reply, sizeof reply, &replySize, cancel.Get());
  const DWORD error = ::GetLastError();
  canceller.join();
  ::SetEvent(server_.Release());
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(replySize, 0u);
}

INSTANTIATE_TEST_SUITE_P(OtherWidthServer, CrossWidthTest,
                         testing::Values(WidthCase{"Clear", false}, WidthCase{"Keyed", true}),
                         [](const testing::TestParamInfo<WidthCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the other width's pipe DACL, read from a client's end

using testsupport::SidBytes;
using testsupport::WellKnownSid;

// The owner of this process's token, which the peer (same user, same
// logon) shares; never a fixed SID.
SidBytes ProcessOwner() {
  HANDLE opened = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) << ::GetLastError();
  const ryipc::UniqueHandle token(opened);
  DWORD size = 0;
  ::GetTokenInformation(token.Get(), TokenOwner, nullptr, 0, &size);
  std::vector<BYTE> owner(size);
  EXPECT_TRUE(::GetTokenInformation(token.Get(), TokenOwner, owner.data(), size, &size))
      << ::GetLastError();
  const PSID sid = reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner;
  const auto* bytes = static_cast<const BYTE*>(sid);
  return SidBytes(bytes, bytes + ::GetLengthSid(sid));
}

struct ExpectedAce {
  BYTE type;
  DWORD mask;
  SidBytes sid;
};

struct DaclCase {
  const char* name;
  DWORD flags;
  bool deniesNetwork, admitsAnonymous;
};
void PrintTo(const DaclCase& c, std::ostream* out) { *out << c.name; }

class CrossWidthDaclTest : public testing::TestWithParam<DaclCase> {};

TEST_P(CrossWidthDaclTest, OtherWidthServersPipeCarriesTheEntriesInOrder) {
  OtherWidthServer server(GetParam().flags, false);
  ASSERT_NO_FATAL_FAILURE(server.Start());

  constexpr DWORD kFullControl = 0x001F01FF, kReadWrite = 0x0012019B;
  std::vector<ExpectedAce> expected;
  if (GetParam().deniesNetwork)
    expected.push_back({ACCESS_DENIED_ACE_TYPE, kFullControl, WellKnownSid(WinNetworkSid)});
  expected.push_back({ACCESS_ALLOWED_ACE_TYPE, kFullControl, WellKnownSid(WinLocalSystemSid)});
  expected.push_back({ACCESS_ALLOWED_ACE_TYPE, kFullControl, ProcessOwner()});
  expected.push_back({ACCESS_ALLOWED_ACE_TYPE, kReadWrite, WellKnownSid(WinWorldSid)});
  if (GetParam().admitsAnonymous)
    expected.push_back({ACCESS_ALLOWED_ACE_TYPE, kReadWrite, WellKnownSid(WinAnonymousSid)});

  const std::wstring path = L"\\\\.\\pipe\\" + server.Pipe();
  ryipc::UniqueHandle client(::CreateFileW(path.c_str(),
                                           READ_CONTROL | GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(client.Get(), INVALID_HANDLE_VALUE) << ::GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = ::GetSecurityInfo(client.Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, &dacl, nullptr, &descriptor);
  client.Reset();
  ASSERT_EQ(read, static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "no DACL: every client would be admitted";
  ASSERT_EQ(dacl->AceCount, expected.size());
  for (DWORD i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i);
    void* raw = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &raw)) << ::GetLastError();
    const auto* ace =
        static_cast<const ACCESS_ALLOWED_ACE*>(raw);  // denied entries share the layout
    EXPECT_EQ(ace->Header.AceType, expected[i].type);
    EXPECT_EQ(ace->Header.AceFlags, 0);
    EXPECT_EQ(ace->Mask, expected[i].mask);
    EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&ace->SidStart), expected[i].sid.data()));
  }
  ::LocalFree(descriptor);
}

INSTANTIATE_TEST_SUITE_P(
    OtherWidthServer, CrossWidthDaclTest,
    testing::Values(DaclCase{"LocalOnly", 0, true, false},
                    DaclCase{"NetworkAndAnonymous",
                             RYIPC_PIPE_ACCESS_NETWORK | RYIPC_PIPE_ACCESS_ANONYMOUS, false, true}),
    [](const testing::TestParamInfo<DaclCase>& info) { return std::string(info.param.name); });

#endif  // RYIPC_OTHER_WIDTH_PROGRAM

}  // namespace
