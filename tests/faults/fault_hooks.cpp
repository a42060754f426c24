// fault_hooks.cpp — the stand-ins, one per hooked function, made from one
// template so that each has the real function's exact type: on 32-bit the
// callee pops a stdcall function's arguments, and a stand-in of another
// size would leave the caller's stack off by that much.
#include "faults/fault_hooks.h"

#include <sddl.h>

#include <atomic>
#include <type_traits>

namespace testsupport {
namespace {

// Every hooked function: its DLL, name, failure value, the codes tried
// (documented for the function), and what its failure does to the export.
// clang-format off
#define RYIPC_HOOKED_IMPORTS(X)                                                              \
  X(ADVAPI32, AccessCheck,                   kFalse,         5,    1309, kReturns)             \
  X(ADVAPI32, AddAccessAllowedAce,           kFalse,         1344, 1337, kReturns)             \
  X(ADVAPI32, AddAccessDeniedAce,            kFalse,         1344, 1337, kReturns)             \
  X(ADVAPI32, ConvertStringSecurityDescriptorToSecurityDescriptorW,                            \
                                             kFalse,         8,    1338, kReturns)             \
  X(ADVAPI32, ConvertStringSidToSidW,        kFalse,         8,    1337, kReturns)             \
  X(ADVAPI32, CopySid,                       kFalse,         122,  1337, kReturns)             \
  X(ADVAPI32, CreatePrivateObjectSecurity,   kFalse,         8,    1338, kReturns)             \
  X(ADVAPI32, GetTokenInformation,           kFalse,         122,  5,    kReturns)             \
  X(ADVAPI32, ImpersonateNamedPipeClient,    kFalse,         5,    1368, kReturns)             \
  X(ADVAPI32, InitializeAcl,                 kFalse,         87,   122,  kReturns)             \
  X(ADVAPI32, InitializeSecurityDescriptor,  kFalse,         1305, 87,   kReturns)             \
  X(ADVAPI32, OpenProcessToken,              kFalse,         5,    8,    kReturns)             \
  X(ADVAPI32, OpenThreadToken,               kFalse,         5,    8,    kReturns)             \
  X(ADVAPI32, RevertToSelf,                  kFalse,         5,    0,    kEndsTheProcess)      \
  X(ADVAPI32, SetSecurityDescriptorDacl,     kFalse,         1305, 0,    kReturns)             \
  X(ADVAPI32, SetThreadToken,                kFalse,         5,    0,    kEndsTheProcess)      \
  X(KERNEL32, CancelIo,                      kFalse,         6,    1168, kWaitsForTheOperation)\
  X(KERNEL32, ConnectNamedPipe,              kFalse,         1450, 109,  kReturns)             \
  X(KERNEL32, CreateEventW,                  kNull,          8,    1450, kReturns)             \
  X(KERNEL32, CreateFileA,                   kInvalidHandle, 5,    231,  kReturns)             \
  X(KERNEL32, CreateFileW,                   kInvalidHandle, 5,    231,  kReturns)             \
  X(KERNEL32, CreateNamedPipeA,              kInvalidHandle, 231,  1450, kReturns)             \
  X(KERNEL32, CreateNamedPipeW,              kInvalidHandle, 231,  1450, kReturns)             \
  X(KERNEL32, DisconnectNamedPipe,           kFalse,         233,  0,    kReturns)             \
  X(KERNEL32, GetNamedPipeClientProcessId,   kFalse,         233,  109,  kReturns)             \
  X(KERNEL32, GetNamedPipeClientSessionId,   kFalse,         233,  109,  kReturns)             \
  X(KERNEL32, GetOverlappedResult,           kFalse,         109,  995,  kReturns)             \
  X(KERNEL32, MultiByteToWideChar,           kZero,          1113, 122,  kReturns)             \
  X(KERNEL32, ReadFile,                      kFalse,         109,  233,  kReturns)             \
  X(KERNEL32, ResetEvent,                    kFalse,         6,    0,    kReturns)             \
  X(KERNEL32, SetEvent,                      kFalse,         6,    0,    kReturns)             \
  X(KERNEL32, WaitForMultipleObjects,        kWaitFailed,    6,    0,    kReturns)             \
  X(KERNEL32, WaitForSingleObject,           kWaitFailed,    6,    0,    kReturns)             \
  X(KERNEL32, WaitNamedPipeA,                kFalse,         121,  2,    kReturns)             \
  X(KERNEL32, WaitNamedPipeW,                kFalse,         121,  2,    kReturns)             \
  X(KERNEL32, WriteFile,                     kFalse,         232,  109,  kReturns)
// clang-format on

enum HookId : int {
#define RYIPC_HOOK_ID(dll, name, ...) k##name,
  RYIPC_HOOKED_IMPORTS(RYIPC_HOOK_ID)
#undef RYIPC_HOOK_ID
      kHookCount
};

constexpr int kMaxThreads = 16;

// State is shared by every stand-in. Its atomics are zero before any code
// runs (static storage), so a stand-in called early only passes through.
struct State {
  std::atomic<bool> counting;
  std::atomic<LONG> calls[kHookCount];
  std::atomic<bool> fired;
  std::atomic<DWORD> threads[kMaxThreads];
  std::atomic<DWORD> hiddenBytes;
  // Written only while no window is open.
  int armedHook = -1;
  LONG armedCall = 0;
  DWORD armedCode = 0;
};
State state;

void NoteThread(DWORD id) {
  for (std::atomic<DWORD>& slot : state.threads) {
    DWORD seen = 0;
    if (slot.compare_exchange_strong(seen, id) || seen == id) return;
  }
}

// ShouldFail counts one call of `hook` and tells whether it is the armed one.
bool ShouldFail(int hook) {
  if (!state.counting.load()) return false;
  NoteThread(::GetCurrentThreadId());
  const LONG call = ++state.calls[hook];
  if (hook != state.armedHook || call != state.armedCall) return false;
  state.fired = true;
  return true;
}

template <typename R>
R FailureValue(Failure failure) {
  if constexpr (std::is_pointer_v<R>) {
    return failure == Failure::kInvalidHandle ? static_cast<R>(INVALID_HANDLE_VALUE) : nullptr;
  } else {
    return failure == Failure::kWaitFailed ? static_cast<R>(WAIT_FAILED) : static_cast<R>(0);
  }
}

// LetTheOperationEnd is what GetOverlappedResult does before it fails when
// asked to wait: it returns only once the operation has ended, since the
// system writes the OVERLAPPED (and a read's buffer) until then. A failure
// returned sooner would have the system write into a caller that has gone,
// a fault of the harness, not of the library.
void LetTheOperationEnd(HANDLE, LPOVERLAPPED overlapped, LPDWORD, BOOL wait) {
  if (!wait) return;
  while (!HasOverlappedIoCompleted(overlapped)) ::WaitForSingleObject(overlapped->hEvent, 10);
  if (overlapped->Internal == 0 /* STATUS_SUCCESS */ && overlapped->InternalHigh != 0) {
    state.hiddenBytes = static_cast<DWORD>(overlapped->InternalHigh);
  }
}

// Hook<Id, F, type of the real function> is the stand-in of one function.
template <int Id, Failure F, typename Fn>
struct Hook;
template <int Id, Failure F, typename R, typename... A>
struct Hook<Id, F, R(WINAPI*)(A...)> {
  static inline R(WINAPI* real)(A...) = nullptr;
  static R WINAPI Call(A... args) {
    if (!ShouldFail(Id)) return real(args...);
    if constexpr (Id == kGetOverlappedResult) LetTheOperationEnd(args...);
    ::SetLastError(state.armedCode);
    return FailureValue<R>(F);
  }
};

#define RYIPC_HOOK_TYPE(name, failure) Hook<k##name, Failure::failure, decltype(&::name)>
#define RYIPC_HOOK_ENTRY(dll, name, failure, code1, code2, consequence)        \
  HookedImport{#dll ".dll",                                                    \
               #name,                                                          \
               Failure::failure,                                               \
               {code1, code2},                                                 \
               Consequence::consequence,                                       \
               reinterpret_cast<void*>(&RYIPC_HOOK_TYPE(name, failure)::Call), \
               reinterpret_cast<void**>(&RYIPC_HOOK_TYPE(name, failure)::real)},

// The stand-ins must have the real functions' types exactly.
#define RYIPC_HOOK_CHECK(dll, name, failure, ...) \
  static_assert(                                  \
      std::is_same_v<decltype(&RYIPC_HOOK_TYPE(name, failure)::Call), decltype(&::name)>, #name);
RYIPC_HOOKED_IMPORTS(RYIPC_HOOK_CHECK)
#undef RYIPC_HOOK_CHECK

bool SameName(const std::string& a, const char* b) { return ::lstrcmpiA(a.c_str(), b) == 0; }

}  // namespace

const std::vector<HookedImport>& HookedImports() {
  static const std::vector<HookedImport> hooks{RYIPC_HOOKED_IMPORTS(RYIPC_HOOK_ENTRY)};
  return hooks;
}

int FindHook(const std::string& name) {
  const std::vector<HookedImport>& hooks = HookedImports();
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    if (name == hooks[i].name) return static_cast<int>(i);
  }
  return -1;
}

CountingWindow::CountingWindow(const Injection* injection) {
  for (std::atomic<LONG>& calls : state.calls) calls = 0;
  for (std::atomic<DWORD>& thread : state.threads) thread = 0;
  state.fired = false;
  state.hiddenBytes = 0;
  state.armedHook = injection != nullptr ? injection->hook : -1;
  state.armedCall = injection != nullptr ? injection->call : 0;
  state.armedCode = injection != nullptr ? injection->code : 0;
  state.counting = true;
}

CountingWindow::~CountingWindow() {
  if (open_) Close();
}

LONG CountingWindow::Calls(int hook) const { return state.calls[hook].load(); }

CallRecord CountingWindow::Close() {
  state.counting = false;
  open_ = false;
  CallRecord record;
  for (const std::atomic<LONG>& calls : state.calls) record.calls.push_back(calls.load());
  record.fired = state.fired.load();
  record.hiddenBytes = state.hiddenBytes.load();
  for (const std::atomic<DWORD>& thread : state.threads) {
    if (thread.load() != 0) record.threads.push_back(thread.load());
  }
  state.armedHook = -1;
  return record;
}

HookSet::HookSet(HMODULE module) {
  const std::vector<HookedImport>& hooks = HookedImports();
  for (const ImportedFunction& import : ListImports(module)) {
    for (const HookedImport& hook : hooks) {
      if (import.name != hook.name || !SameName(import.dll, hook.dll)) continue;
      // Set before the slot points at the stand-in, which may be called at
      // once.
      *hook.real = *import.slot;
      patches_.push_back(std::make_unique<IatPatch>(import.slot, hook.hook));
      if (!patches_.back()->Applied()) patched_ = false;
    }
  }
}

HookSet::~HookSet() = default;

}  // namespace testsupport
