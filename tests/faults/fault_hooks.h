// fault_hooks.h — typed stand-ins for the system functions that ryipc.dll
// imports, patched into its import address table: each counts its calls
// and, on the one call it is armed for, fails as the system documents
// instead of calling the real function.
#ifndef RYIPC_TESTS_FAULTS_FAULT_HOOKS_H_
#define RYIPC_TESTS_FAULTS_FAULT_HOOKS_H_

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "faults/import_table.h"

namespace testsupport {

// Failure is the value a function returns when it fails.
enum class Failure { kFalse, kNull, kInvalidHandle, kWaitFailed, kZero };

// Consequence is what a failure of the function does to the calling
// export, as far as the harness must plan for it.
enum class Consequence {
  // The export comes back.
  kReturns,
  // The library ends the process rather than run on with a thread whose
  // identity it could not restore (ryipc.h, RyIpcInvoke): such a case runs
  // in a child process.
  kEndsTheProcess,
  // The operation it would have ended stays pending, and the export cannot
  // return before the system is done with its OVERLAPPED: it comes back
  // once the peer ends its side.
  kWaitsForTheOperation,
};

// HookedImport describes one function the harness fails.
struct HookedImport {
  const char* dll;
  const char* name;
  Failure failure;
  DWORD codes[2];  // the codes tried, each one the system documents; 0: none
  Consequence consequence;
  void* hook;   // the typed stand-in
  void** real;  // where the stand-in finds the real function
};

// HookedImports is the table of every function the harness can fail, in
// the order of the hook ids.
const std::vector<HookedImport>& HookedImports();
// FindHook returns the id of the named function, or -1.
int FindHook(const std::string& name);

// Injection arms one hook: its `call`th call (1-based, counted over all
// threads) fails with `code`.
struct Injection {
  int hook;
  LONG call;
  DWORD code;
};

// CallRecord is what the hooks saw while counting: the calls of each hook,
// whether the armed failure was returned, and the threads that called.
struct CallRecord {
  std::vector<LONG> calls;  // by hook id
  bool fired = false;
  std::vector<DWORD> threads;
  // Bytes that the operation behind a failed GetOverlappedResult had moved
  // all the same: the system never reports a transfer that moved bytes as
  // failed, so what the library then believes of the pipe is the
  // harness's doing.
  DWORD hiddenBytes = 0;
};

// CountingWindow counts the hooked calls of every thread while it lives,
// and fails the one armed call, if any. One at a time in a process.
class CountingWindow {
 public:
  explicit CountingWindow(const Injection* injection);
  ~CountingWindow();
  CountingWindow(const CountingWindow&) = delete;
  CountingWindow& operator=(const CountingWindow&) = delete;
  // Calls is the count of `hook` so far.
  LONG Calls(int hook) const;
  // Close stops the counting and returns what was seen.
  CallRecord Close();

 private:
  bool open_ = true;
};

// HookSet patches every hooked function that `module` imports while it
// lives; outside a CountingWindow the stand-ins only pass their calls on.
class HookSet {
 public:
  explicit HookSet(HMODULE module);
  ~HookSet();
  HookSet(const HookSet&) = delete;
  HookSet& operator=(const HookSet&) = delete;
  // Patched tells whether every slot of a hooked function could be written.
  bool Patched() const { return patched_; }

 private:
  std::vector<std::unique_ptr<IatPatch>> patches_;
  bool patched_ = true;
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_FAULTS_FAULT_HOOKS_H_
