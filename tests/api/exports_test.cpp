// exports_test.cpp — the export table and the argument checks of every
// export, through the DLL itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ryipc.h"

// Resolves the DLL's exports by name and by ordinal, then calls them with arguments that must be
// refused and compares the failure value and last error with a table. Each table row holds a name,
// a callable and the expected error, and becomes a test of its own. Calls to RyIpcCall in the
// table go through one helper that also checks the reply size. No server is started, so rows that
// get past the argument checks end at the handle lookup.
extern "C" int RyIpcCHeaderCheck(void);

namespace {

// A handle whose index lies beyond any table a test process builds.
constexpr ClientHandle kUnissuedHandle = 0xFFFF8000u;

// Gives RyIpcInvoke a non-null handler, so that in the rows using it the handle is the only
// argument at fault.
DWORD WINAPI NullHandler(void*, DWORD, const void*, DWORD, void*, DWORD, DWORD*) { return 0; }

TEST(ExportTableTest, NamesAndOrdinalsResolveToTheSameFunctions) {
  struct Export {
    const char* name;
    WORD ordinal;
  };
  constexpr Export kExports[] = {
      {"RyIpcCreateServer", 2},       {"RyIpcCreateServerEx", 3},
      {"RyIpcWaitForConnect", 4},     {"RyIpcInvoke", 5},
      {"RyIpcCloseServer", 6},        {"RyIpcConnect", 7},
      {"RyIpcConnectEx", 8},          {"RyIpcCall", 9},
      {"RyIpcSetClientPrivacy", 10},  {"RyIpcCloseClient", 11},
      {"RyIpcGetClientIdentity", 12},
  };
  // GetModuleHandleW loads nothing: it finds the DLL only because this executable's imports have
  // already mapped it.
  HMODULE dll = ::GetModuleHandleW(L"ryipc.dll");
  ASSERT_NE(dll, nullptr);
  for (const Export& e : kExports) {
    SCOPED_TRACE(e.name);
    FARPROC byName = ::GetProcAddress(dll, e.name);
    FARPROC byOrdinal = ::GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal));
    // Without this check, two failed lookups would compare equal as null and pass.
    EXPECT_NE(byName, nullptr);
    EXPECT_EQ(byName, byOrdinal);
  }
  // The table covers ordinals 2 to 12, so 1 and 13 are the neighbours just outside it.
  EXPECT_EQ(::GetProcAddress(dll, MAKEINTRESOURCEA(1)), nullptr) << "ordinal 1 is not used";
  EXPECT_EQ(::GetProcAddress(dll, MAKEINTRESOURCEA(13)), nullptr);
  // The import library binds the stdcall names that C callers ask for.
  EXPECT_EQ(reinterpret_cast<void*>(&RyIpcCall),
            reinterpret_cast<void*>(::GetProcAddress(dll, "RyIpcCall")));
}

TEST(ExportTableTest, HeaderCompilesAndLinksAsC) { EXPECT_EQ(RyIpcCHeaderCheck(), 0); }

// Each case is one export call that must fail its argument check.
struct ArgumentCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  std::function<bool()> call;  // true when the export returned its failure value
  DWORD error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgumentCase; otherwise a failure would print the struct's raw bytes.
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class ArgumentCheckTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentCheckTest, FailsWithTheDocumentedCode) {
  ::SetLastError(0xDEADBEEF);
  // The last error was seeded with a marker beforehand, so a code left by earlier work cannot pass
  // for one set by this call.
  EXPECT_TRUE(GetParam().call());
  EXPECT_EQ(::GetLastError(), GetParam().error);
}

// One byte longer than the limit, so even the rows that pass RYIPC_MAX_PAYLOAD + 1 describe memory
// that exists.
std::uint8_t gBuffer[RYIPC_MAX_PAYLOAD + 1];

bool Call(ClientHandle client, const void* request, DWORD requestSize, void* reply,
          DWORD replyCapacity) {
  // Starts nonzero, so a zero afterwards can only have been written by the export.
  DWORD replySize = 0xFFFFFFFF;
  const BOOL ok =
      RyIpcCall(client, 1, request, requestSize, reply, replyCapacity, &replySize, nullptr);
  return !ok && replySize == 0;  // replySize is cleared before any check
}

// The expected codes also fix the order of checks: an unissued handle with a null handler gives
// ERROR_INVALID_PARAMETER, so the handler is checked before the handle is looked up.
const ArgumentCase kArgumentCases[] = {
    {"CreateServerNullName", [] { return RyIpcCreateServer(nullptr) == nullptr; },
     ERROR_INVALID_PARAMETER},
    {"CreateServerExNullName", [] { return RyIpcCreateServerEx(nullptr, nullptr, 3) == nullptr; },
     ERROR_INVALID_PARAMETER},
    {"WaitForConnectNullServer", [] { return RyIpcWaitForConnect(nullptr, nullptr) == 0; },
     ERROR_INVALID_PARAMETER},
    {"CloseServerNullServer", [] { return !RyIpcCloseServer(nullptr); }, ERROR_INVALID_PARAMETER},
    {"ConnectNullName", [] { return RyIpcConnect(nullptr, 1000) == 0; }, ERROR_INVALID_PARAMETER},
    {"ConnectExNullName", [] { return RyIpcConnectEx(L"host", nullptr, 1000) == 0; },
     ERROR_INVALID_PARAMETER},
    {"InvokeZeroHandle", [] { return !RyIpcInvoke(0, nullptr, NullHandler, nullptr); },
     ERROR_INVALID_PARAMETER},
    {"InvokeNullHandler", [] { return !RyIpcInvoke(kUnissuedHandle, nullptr, nullptr, nullptr); },
     ERROR_INVALID_PARAMETER},
    {"InvokeUnissuedHandle",
     [] { return !RyIpcInvoke(kUnissuedHandle, nullptr, NullHandler, nullptr); },
     ERROR_INVALID_HANDLE},
    {"CallZeroHandle", [] { return Call(0, gBuffer, 1, gBuffer, 1); }, ERROR_INVALID_PARAMETER},
    {"CallNullRequestWithSize", [] { return Call(kUnissuedHandle, nullptr, 1, gBuffer, 1); },
     ERROR_INVALID_PARAMETER},
    {"CallNullReplyWithCapacity", [] { return Call(kUnissuedHandle, gBuffer, 1, nullptr, 1); },
     ERROR_INVALID_PARAMETER},
    {"CallRequestAboveLimit",
     [] { return Call(kUnissuedHandle, gBuffer, RYIPC_MAX_PAYLOAD + 1, gBuffer, 1); },
     ERROR_INVALID_PARAMETER},
    {"CallCapacityAboveLimit",
     [] { return Call(kUnissuedHandle, gBuffer, 1, gBuffer, RYIPC_MAX_PAYLOAD + 1); },
     ERROR_INVALID_PARAMETER},
    // The limits are inclusive: these pass every argument check and fail at
    // the handle lookup.
    {"CallAtBothLimits",
     [] { return Call(kUnissuedHandle, gBuffer, RYIPC_MAX_PAYLOAD, gBuffer, RYIPC_MAX_PAYLOAD); },
     ERROR_INVALID_HANDLE},
    {"CallEmptyRequestAndReply", [] { return Call(kUnissuedHandle, nullptr, 0, nullptr, 0); },
     ERROR_INVALID_HANDLE},
    {"SetClientPrivacyZeroHandle", [] { return !RyIpcSetClientPrivacy(0, gBuffer); },
     ERROR_INVALID_HANDLE},
    {"SetClientPrivacyUnissuedHandle",
     [] { return !RyIpcSetClientPrivacy(kUnissuedHandle, nullptr); }, ERROR_INVALID_HANDLE},
    {"CloseClientZeroHandle", [] { return !RyIpcCloseClient(0); }, ERROR_INVALID_HANDLE},
    {"CloseClientLowHalfOnly", [] { return !RyIpcCloseClient(0x00008000u); }, ERROR_INVALID_HANDLE},
    {"CloseClientUnissuedHandle", [] { return !RyIpcCloseClient(kUnissuedHandle); },
     ERROR_INVALID_HANDLE},
    {"GetClientIdentityNullIdentity", [] { return !RyIpcGetClientIdentity(0, nullptr); },
     ERROR_INVALID_PARAMETER},
    {"GetClientIdentityUnissuedHandle",
     [] {
       RyIpcClientIdentity identity{};
       // The size is filled in so that the unissued handle is the only fault in the call.
       identity.size = sizeof identity;
       return !RyIpcGetClientIdentity(kUnissuedHandle, &identity);
     },
     ERROR_INVALID_HANDLE},
};

INSTANTIATE_TEST_SUITE_P(Exports, ArgumentCheckTest, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The Call helper passes a real replySize each time, so the null pointer needs its own test.
// Handle 0 makes the call fail, as in CallZeroHandle.
TEST(CallArgumentTest, NullReplySizeIsAllowed) {
  ::SetLastError(0);
  EXPECT_FALSE(RyIpcCall(0, 1, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
