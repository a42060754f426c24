// fault_matrix_test.cpp — every system function that ryipc.dll imports and
// can fail is made to fail, on each of its calls in turn, in each
// scenario that reaches it; after every failure the export must report it
// with the injected code or one that ryipc.h documents, leave no handle
// open, no thread impersonating and memory flat, neither crash nor hang,
// the handle it failed on must keep its promise, and a later connect and
// call must work. The test prints the matrix.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "faults/fault_hooks.h"
#include "faults/fault_peer.h"
#include "faults/fault_scenarios.h"
#include "faults/import_table.h"
#include "faults/round_checks.h"
#include "faults/round_thread.h"
#include "support/events.h"
#include "support/handle_census.h"
#include "support/peers.h"
#include "support/pipe_names.h"
#include "support/timeouts.h"

namespace {

using testsupport::Act;
using testsupport::Consequence;
using testsupport::HookedImports;
using testsupport::Injection;
using testsupport::kActionTimeoutMs;
using testsupport::Scenario;

// ---- the scenarios ----------------------------------------------------------

using Group = testsupport::ScenarioGroup;

const std::vector<Group>& Groups() { return testsupport::ScenarioGroups(); }

const Scenario* FindScenario(const std::string& name) {
  return testsupport::FindScenario(Groups(), name);
}

// ---- the imports that are not injected --------------------------------------

// NotInjectedReason says why an import is left alone, or null when it is
// not accounted for.
const char* NotInjectedReason(const std::string& dll, const std::string& name) {
  if (::lstrcmpiA(dll.c_str(), "msvcrt.dll") == 0) {
    return "the C runtime's own (heap, strings, stdio, threads); the library's "
           "out-of-memory paths are the unit tests' (allocation_failure)";
  }
  static const std::map<std::string, const char*> kReasons{
      {"CloseHandle", "a release: failed without the real call, the harness itself would leak"},
      {"LocalFree", "a release: failed without the real call, the harness itself would leak"},
      {"DestroyPrivateObjectSecurity",
       "a release: failed without the real call, the harness itself would leak"},
      {"GetLengthSid", "cannot fail: the length of a SID the library made"},
      {"AreFileApisANSI", "cannot fail"},
      {"GetLastError", "cannot fail"},
      {"SetLastError", "cannot fail"},
      {"GetCurrentProcess", "cannot fail"},
      {"GetCurrentProcessId", "cannot fail"},
      {"GetCurrentThread", "cannot fail"},
      {"GetCurrentThreadId", "cannot fail"},
      {"GetTickCount", "cannot fail"},
      {"GetTickCount64", "cannot fail"},
      {"GetSystemTimeAsFileTime", "cannot fail"},
      {"Sleep", "cannot fail"},
      {"InitializeCriticalSection", "critical sections cannot fail"},
      {"EnterCriticalSection", "critical sections cannot fail"},
      {"LeaveCriticalSection", "critical sections cannot fail"},
      {"TryEnterCriticalSection", "critical sections cannot fail"},
      {"DeleteCriticalSection", "critical sections cannot fail"},
      {"TerminateProcess",
       "the library's last resort when a thread's identity is lost: "
       "it does not come back"},
      {"DisableThreadLibraryCalls", "DllMain, at load, before any hook"},
      {"GetModuleHandleA", "the runtime's start-up, at load"},
      {"GetModuleHandleW", "the runtime's start-up, at load"},
      {"GetProcAddress", "the runtime's start-up, at load"},
      {"LoadLibraryA", "the runtime's start-up, at load"},
      {"LoadLibraryW", "the runtime's start-up, at load"},
      {"FreeLibrary", "the runtime's start-up, at load"},
      {"VirtualProtect", "the runtime's pseudo-relocations, at load"},
      {"VirtualQuery", "the runtime's pseudo-relocations, at load"},
      {"AddVectoredExceptionHandler", "the C++ runtime's exception handling"},
      {"RemoveVectoredExceptionHandler", "the C++ runtime's exception handling"},
      {"RaiseException", "the C++ runtime's exception handling"},
      {"RtlCaptureContext", "the C++ runtime's exception handling (64-bit unwinding)"},
      {"RtlLookupFunctionEntry", "the C++ runtime's exception handling (64-bit unwinding)"},
      {"RtlUnwindEx", "the C++ runtime's exception handling (64-bit unwinding)"},
      {"RtlVirtualUnwind", "the C++ runtime's exception handling (64-bit unwinding)"},
      {"__C_specific_handler", "the C++ runtime's exception handling (64-bit unwinding)"},
      {"IsDebuggerPresent", "the C runtime's error reporting"},
      {"OutputDebugStringA", "the C runtime's error reporting"},
      {"IsDBCSLeadByteEx", "the C runtime's multibyte conversion; the library calls none"},
      {"WideCharToMultiByte", "the C runtime's multibyte conversion; the library calls none"},
      {"TlsAlloc", "the thread library linked into the DLL (TLS); the library calls none"},
      {"TlsGetValue", "the thread library linked into the DLL (TLS); the library calls none"},
      {"TlsSetValue", "the thread library linked into the DLL (TLS); the library calls none"},
      {"InitOnceExecuteOnce", "the thread library linked into the DLL; the library calls none"},
      {"CreateEventA", "the thread library linked into the DLL; the library calls none"},
      {"CreateSemaphoreA", "the thread library linked into the DLL; the library calls none"},
      {"ReleaseSemaphore", "the thread library linked into the DLL; the library calls none"},
      {"DuplicateHandle", "the thread library linked into the DLL; the library calls none"},
      {"GetHandleInformation", "the thread library linked into the DLL; the library calls none"},
      {"OpenProcess", "the thread library linked into the DLL; the library calls none"},
      {"GetThreadContext", "the thread library linked into the DLL; the library calls none"},
      {"SetThreadContext", "the thread library linked into the DLL; the library calls none"},
      {"SuspendThread", "the thread library linked into the DLL; the library calls none"},
      {"ResumeThread", "the thread library linked into the DLL; the library calls none"},
      {"GetThreadPriority", "the thread library linked into the DLL; the library calls none"},
      {"SetThreadPriority", "the thread library linked into the DLL; the library calls none"},
      {"GetProcessAffinityMask", "the thread library linked into the DLL; the library calls none"},
      {"SetProcessAffinityMask", "the thread library linked into the DLL; the library calls none"},
  };
  const auto found = kReasons.find(name);
  return found != kReasons.end() ? found->second : nullptr;
}

HMODULE Library() { return ::GetModuleHandleW(L"ryipc.dll"); }

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// ---- one round --------------------------------------------------------------

// How long a round whose injected function leaves an operation pending
// runs before the peer ends its side. Only decides when to end it: a round
// that gets there sooner or later has the same outcome.
constexpr DWORD kPendingGraceMs = 1000;

struct RoundOutcome {
  testsupport::ActResult result;
  testsupport::CallRecord record;
  bool waitedForPeer = false;   // came back only once the peer ended its side
  bool hung = false;            // did not come back even then
  std::string followUp;         // what the handle did next (Round::FollowUp)
  std::string followUpProblem;  // ... when that broke its promise
  std::vector<std::string> problems;
};

// HolderCalls counts the calls of the call that holds the turn apart, so
// that its wait for the reply is made before the act's count begins and
// the act's calls are its own.
class HolderCalls : public testsupport::RoundWatch {
 public:
  void HolderStarting() override {
    window_ = std::make_unique<testsupport::CountingWindow>(nullptr);
  }
  bool HolderSettled(std::string* problem) override {
    const int wait = testsupport::FindHook("WaitForMultipleObjects");
    for (DWORD waited = 0; window_->Calls(wait) == 0; ++waited) {
      if (waited == kActionTimeoutMs) {
        *problem = "the call that holds the turn never waited for its reply";
        return false;
      }
      ::Sleep(1);
    }
    window_.reset();
    return true;
  }

 private:
  std::unique_ptr<testsupport::CountingWindow> window_;
};

// RoundState is a round's steps: the set-up, the act with the failure
// armed, the close and the look at the thread's identity.
struct RoundState : testsupport::RoundSteps {
  RoundState(const Scenario& scenario, testsupport::FaultPeer* peer, LONG number)
      : round(scenario, peer, number, &holderCalls) {}
  void Run() override {
    threadId = ::GetCurrentThreadId();
    if (round.Prepare(&setupProblem)) {
      testsupport::CountingWindow window(injection);
      result = round.Act();
      record = window.Close();
      followUpProblem = round.FollowUp(result, &followUpNote);
    }
    round.Finish();
    identityProblem = round.IdentityProblem();
  }

  HolderCalls holderCalls;  // before the round, which holds it
  testsupport::Round round;
  std::string setupProblem;
  std::string identityProblem;
  std::string followUpProblem;
  std::string followUpNote;
  DWORD threadId = 0;
  testsupport::ActResult result;
  testsupport::CallRecord record;
  const Injection* injection = nullptr;
};

class Harness {
 public:
  explicit Harness(const std::wstring& baseName) : peer_(baseName) {}

  bool Ready() const { return peer_.Started() && Library() != nullptr; }
  bool Abandoned() const { return abandoned_; }

  RoundOutcome Run(const Scenario& scenario, const Injection* injection);

 private:
  testsupport::FaultPeer peer_;
  LONG round_ = 0;
  bool abandoned_ = false;
};

RoundOutcome Harness::Run(const Scenario& scenario, const Injection* injection) {
  RoundOutcome outcome;
  if (injection == nullptr) {
    testsupport::NameRound("%s without a failure", scenario.name);
  } else {
    testsupport::NameRound("%s, %s call %ld failing with %lu", scenario.name,
                           HookedImports()[injection->hook].name, injection->call, injection->code);
  }
  const bool mayPend = injection != nullptr && HookedImports()[injection->hook].consequence ==
                                                   Consequence::kWaitsForTheOperation;
  const int handlesBefore = testsupport::CountOpenHandles();
  {
    const testsupport::HookSet hooks(Library());
    if (!hooks.Patched()) outcome.problems.push_back("the import table could not be patched");
    auto state = std::make_shared<RoundState>(scenario, &peer_, ++round_);
    state->injection = injection;
    const testsupport::RoundEnd end =
        testsupport::RunRound(state, peer_, mayPend ? kPendingGraceMs : kActionTimeoutMs);
    outcome.waitedForPeer = end.waitedForPeer;
    if (!end.problem.empty()) {
      outcome.problems.push_back(end.problem);
      outcome.hung = end.hung;
      abandoned_ = abandoned_ || end.hung;
      return outcome;
    }
    if (!state->setupProblem.empty()) outcome.problems.push_back("set-up: " + state->setupProblem);
    if (!state->identityProblem.empty()) outcome.problems.push_back(state->identityProblem);

    if (!state->result.problem.empty()) outcome.problems.push_back(state->result.problem);
    outcome.result = state->result;
    outcome.record = state->record;
    outcome.followUp = state->followUpNote;
    outcome.followUpProblem = state->followUpProblem;
    // Any other thread that called into the library meanwhile must not be
    // left impersonating either.
    for (const DWORD id : outcome.record.threads) {
      if (id == state->threadId) continue;
      const ryipc::UniqueHandle other(::OpenThread(THREAD_QUERY_INFORMATION, FALSE, id));
      HANDLE token = nullptr;
      if (other.IsValid() && ::OpenThreadToken(other.Get(), TOKEN_QUERY, TRUE, &token)) {
        ::CloseHandle(token);
        outcome.problems.push_back("thread " + std::to_string(id) + " was left impersonating");
      }
    }
  }  // the hooks are removed here
  if (!peer_.Stop()) {
    outcome.problems.push_back("the peer did not end its round");
    peer_.Restart();
  }
  const int handlesAfter = testsupport::SettledHandleCount(handlesBefore);
  if (handlesAfter != handlesBefore) {
    outcome.problems.push_back(std::to_string(handlesAfter - handlesBefore) + " handles left open");
  }
  if (const DWORD error = testsupport::HealthCheck(); error != 0) {
    outcome.problems.push_back("a connect and call afterwards failed with " +
                               std::to_string(error));
  }
  return outcome;
}

// ---- the matrix --------------------------------------------------------------

std::string Codes(const testsupport::HookedImport& hook) {
  std::string text = std::to_string(hook.codes[0]);
  if (hook.codes[1] != 0) text += "," + std::to_string(hook.codes[1]);
  return text;
}

// Cell gathers the rounds of one import in one scenario: how often each
// outcome came, and what was wrong.
struct Cell {
  std::map<std::string, int> outcomes;
  std::vector<std::string> problems;

  void Note(const std::string& outcome) { ++outcomes[outcome]; }
  std::string Text() const {
    std::string text;
    if (problems.empty()) {
      text = "pass:";
      for (const auto& [outcome, count] : outcomes) {
        text += " " + std::to_string(count) + "x " + outcome + ",";
      }
      text.pop_back();
      return text;
    }
    text = "FAIL: ";
    for (std::size_t i = 0; i < problems.size() && i < 3; ++i) text += problems[i] + "; ";
    if (problems.size() > 3) text += "(" + std::to_string(problems.size() - 3) + " more)";
    return text;
  }
};

// Baseline is what a scenario does with nothing injected.
struct Baseline {
  bool ok = false;
  DWORD error = 0;
};

void Judge(const Scenario& scenario, const Baseline& baseline, const Injection& injection,
           const RoundOutcome& outcome, Cell& cell) {
  const std::string where =
      "N" + std::to_string(injection.call) + "/" + std::to_string(injection.code) + ": ";
  for (const std::string& problem : outcome.problems) cell.problems.push_back(where + problem);
  if (outcome.hung) return;
  const testsupport::HookedImport& hook = HookedImports()[injection.hook];
  if (outcome.waitedForPeer && hook.consequence != Consequence::kWaitsForTheOperation) {
    cell.problems.push_back(where + "returned only once the peer had ended its side");
  }
  // What the handle does next is judged only where the round left it as
  // the system could have: not once the peer has ended its side, nor after
  // a failure that hid bytes the operation had moved.
  std::string next = outcome.followUp;
  if (!outcome.followUpProblem.empty()) {
    if (outcome.waitedForPeer) {
      next = "then unjudged, the peer gone";
    } else if (outcome.record.hiddenBytes != 0) {
      next = "then unjudged, " + std::to_string(outcome.record.hiddenBytes) +
             " bytes moved unreported";
    } else {
      cell.problems.push_back(where + outcome.followUpProblem);
    }
  }
  const std::string after =
      (outcome.waitedForPeer ? " once the peer ended" : "") + (next.empty() ? "" : ", " + next);
  if (!outcome.record.fired) {
    cell.Note("not reached");
  } else if (outcome.result.ok) {
    cell.Note("succeeded" + after);
  } else if (outcome.result.error == injection.code) {
    cell.Note("code" + after);
  } else {
    const std::vector<DWORD>& documented = testsupport::DocumentedCodes(scenario.act);
    const bool isDocumented =
        std::find(documented.begin(), documented.end(), outcome.result.error) != documented.end() ||
        (!baseline.ok && outcome.result.error == baseline.error);
    if (isDocumented) {
      cell.Note(std::to_string(outcome.result.error) + after);
    } else {
      cell.problems.push_back(where + ExportOf(scenario.act) + " failed with " +
                              std::to_string(outcome.result.error) +
                              ", which ryipc.h does not give");
    }
  }
}

std::string Calls(LONG calls) { return calls == 1 ? "1" : "1-" + std::to_string(calls); }

// RunIsolated runs one round in a child process: for the functions whose
// failure ends the process, as the library documents, that must happen.
void RunIsolated(const Scenario& scenario, const Injection& injection, Cell& cell) {
  const testsupport::HookedImport& hook = HookedImports()[injection.hook];
  testsupport::Peer child =
      testsupport::SpawnPeer("FaultCase",
                             {Widen(scenario.name), Widen(hook.name),
                              std::to_wstring(injection.call), std::to_wstring(injection.code)},
                             testsupport::ChildProcess::Streams::kCaptured);
  const int exitCode = child.WaitForExit(3 * kActionTimeoutMs);
  const std::string output = child.Output();
  const std::string where =
      "N" + std::to_string(injection.call) + "/" + std::to_string(injection.code) + ": ";
  if (exitCode == 1) {
    cell.Note("ended the process");
  } else if (exitCode == 0 && output.find("not reached") != std::string::npos) {
    cell.Note("not reached");
  } else {
    cell.problems.push_back(where + "the process went on (exit " + std::to_string(exitCode) +
                            "): " + output + child.Errors());
  }
}

// RunScenario runs a scenario without failures twice, to learn which calls
// it makes, then once for every call of every hooked function and every
// code, and prints one line per function. Returns the number of problems.
int RunScenario(Harness& harness, const Scenario& scenario) {
  std::printf("%s (%s)\n", scenario.name, ExportOf(scenario.act));
  int problems = 0;
  const RoundOutcome first = harness.Run(scenario, nullptr);
  const RoundOutcome second = harness.Run(scenario, nullptr);
  for (const RoundOutcome* baseline : {&first, &second}) {
    for (const std::string& problem : baseline->problems) {
      std::printf("  baseline: %s\n", problem.c_str());
      ++problems;
    }
    if (!baseline->followUpProblem.empty()) {
      std::printf("  baseline: %s\n", baseline->followUpProblem.c_str());
      ++problems;
    }
  }
  if (problems != 0 || harness.Abandoned()) return problems;
  const Baseline baseline{first.result.ok, first.result.error};
  if (first.result.ok != second.result.ok || first.result.error != second.result.error) {
    std::printf("  baseline: two runs ended differently (%lu, %lu)\n", first.result.error,
                second.result.error);
    ++problems;
  }

  const std::vector<testsupport::HookedImport>& hooks = HookedImports();
  const SIZE_T memoryBefore = testsupport::PrivateBytes();
  int rounds = 0;
  for (std::size_t id = 0; id < hooks.size() && !harness.Abandoned(); ++id) {
    const LONG calls = std::max(first.record.calls[id], second.record.calls[id]);
    if (calls == 0) continue;
    Cell cell;
    for (LONG call = 1; call <= calls && !harness.Abandoned(); ++call) {
      for (const DWORD code : hooks[id].codes) {
        if (code == 0) continue;
        const Injection injection{static_cast<int>(id), call, code};
        ++rounds;
        if (hooks[id].consequence == Consequence::kEndsTheProcess) {
          RunIsolated(scenario, injection, cell);
        } else {
          Judge(scenario, baseline, injection, harness.Run(scenario, &injection), cell);
        }
      }
    }
    std::printf("  %-28s N %-5s codes %-10s %s\n", hooks[id].name, Calls(calls).c_str(),
                Codes(hooks[id]).c_str(), cell.Text().c_str());
    std::fflush(stdout);
    problems += static_cast<int>(cell.problems.size());
  }
  // Every round above left what it allocated behind or not; a leak of a
  // round's buffers or records would add up over them.
  const SIZE_T memoryAfter = testsupport::PrivateBytes();
  const long long grown =
      static_cast<long long>(memoryAfter) - static_cast<long long>(memoryBefore);
  constexpr long long kMemoryBound = 512 * 1024;
  std::printf("  baseline %s %lu; %d rounds; private bytes %+lld KiB\n",
              baseline.ok ? "succeeds" : "fails with", baseline.ok ? 0ul : baseline.error, rounds,
              grown / 1024);
  if (grown > kMemoryBound) {
    std::printf("  FAIL: private bytes grew by %lld KiB over %d rounds\n", grown / 1024, rounds);
    ++problems;
  }
  std::fflush(stdout);
  return problems;
}

// Runs before the counting: whatever the library or the system sets up on
// first use (the CPU probe, Wine's own lazy state) is done by then.
void WarmUp() {
  testsupport::ReportCrashes();
  for (int i = 0; i < 2; ++i) testsupport::HealthCheck();
  // The first C++ exception thrown in the DLL has its runtime create the
  // unwinder's locks, which stay for the life of the process: one server
  // creation fails here, so that they are not taken for a round's leak.
  const testsupport::HookSet hooks(Library());
  const Injection failedSid{testsupport::FindHook("ConvertStringSidToSidW"), 1,
                            ERROR_NOT_ENOUGH_MEMORY};
  testsupport::CountingWindow window(&failedSid);
  const ServerHandle server =
      RyIpcCreateServerEx(testsupport::UniquePipeName().c_str(), nullptr, 0);
  if (server != nullptr) RyIpcCloseServer(server);
}

// ---- the tests ------------------------------------------------------------------

class FaultMatrix : public ::testing::TestWithParam<Group> {};

TEST_P(FaultMatrix, EveryFailureIsReportedAndLeavesNothingBehind) {
  Harness harness(testsupport::UniquePipeName());
  ASSERT_TRUE(harness.Ready()) << "no peer, or ryipc.dll is not loaded";
  WarmUp();
  int problems = 0;
  for (const Scenario& scenario : GetParam().scenarios) {
    problems += RunScenario(harness, scenario);
    ASSERT_FALSE(harness.Abandoned()) << scenario.name << " hung for good; the rest cannot run";
  }
  EXPECT_EQ(problems, 0) << "see the matrix above";
}

INSTANTIATE_TEST_SUITE_P(Groups, FaultMatrix, ::testing::ValuesIn(Groups()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every import of the DLL is either failed by the matrix, and reached by
// one of its scenarios at least, or left alone for a reason.
TEST(FaultMatrixImports, EveryImportIsInjectedOrLeftAloneForAReason) {
  const std::vector<testsupport::ImportedFunction> imports = testsupport::ListImports(Library());
  ASSERT_FALSE(imports.empty()) << "no import table read from ryipc.dll";
  Harness harness(testsupport::UniquePipeName());
  ASSERT_TRUE(harness.Ready());
  WarmUp();
  // Which scenarios reach each hooked function, and with how many calls.
  const std::vector<testsupport::HookedImport>& hooks = HookedImports();
  std::vector<std::vector<std::string>> reachedBy(hooks.size());
  for (const Group& group : Groups()) {
    for (const Scenario& scenario : group.scenarios) {
      const RoundOutcome outcome = harness.Run(scenario, nullptr);
      ASSERT_FALSE(harness.Abandoned());
      for (std::size_t id = 0; id < hooks.size(); ++id) {
        if (outcome.record.calls[id] != 0) {
          reachedBy[id].push_back(std::string(scenario.name) + " " +
                                  Calls(outcome.record.calls[id]));
        }
      }
    }
  }
  // The C runtime's imports share one line: one reason holds for all.
  std::string runtime;
  for (const testsupport::ImportedFunction& import : imports) {
    const int id = testsupport::FindHook(import.name);
    const std::string name = import.dll + "!" + import.name;
    if (id < 0 && ::lstrcmpiA(import.dll.c_str(), "msvcrt.dll") == 0) {
      runtime += (runtime.empty() ? "" : " ") + import.name;
    } else if (id >= 0) {
      std::string reached;
      for (const std::string& scenario : reachedBy[id]) reached += " " + scenario + ",";
      if (!reached.empty()) reached.pop_back();
      std::printf("%-60s injected, codes %s; reached by%s\n", name.c_str(),
                  Codes(hooks[id]).c_str(), reached.empty() ? " none" : reached.c_str());
      EXPECT_FALSE(reachedBy[id].empty()) << name << " is failed by no scenario";
    } else if (const char* reason = NotInjectedReason(import.dll, import.name)) {
      std::printf("%-60s not injected: %s\n", name.c_str(), reason);
    } else {
      ADD_FAILURE() << name << " is neither injected nor left alone for a reason";
    }
  }
  if (!runtime.empty()) {
    std::printf("msvcrt.dll: %s\n  not injected: %s\n", runtime.c_str(),
                NotInjectedReason("msvcrt.dll", ""));
  }
}

}  // namespace

// FaultCase SCENARIO FUNCTION CALL CODE: runs one round in a process of its
// own, for a failure the library answers by ending the process. Returns
// 0, having said what the export did, when the process was not ended.
RYIPC_PEER_MAIN(FaultCase) {
  if (args.size() != 4) return 90;
  const Scenario* scenario = FindScenario(Narrow(args[0]));
  const int hook = testsupport::FindHook(Narrow(args[1]));
  if (scenario == nullptr || hook < 0) return 90;
  const Injection injection{hook, std::stol(args[2]), static_cast<DWORD>(std::stoul(args[3]))};
  Harness harness(testsupport::UniquePipeName());
  if (!harness.Ready()) return 91;
  WarmUp();
  const RoundOutcome outcome = harness.Run(*scenario, &injection);
  if (!outcome.record.fired) {
    std::printf("not reached\n");
    return 0;
  }
  std::printf("%s %s, error %lu", ExportOf(scenario->act),
              outcome.result.ok ? "succeeded" : "failed", outcome.result.error);
  for (const std::string& problem : outcome.problems) std::printf("; %s", problem.c_str());
  std::printf("\n");
  return 0;
}
