// allocation_matrix_test.cpp — every allocation that an export makes fails,
// one at a time, in the fault matrix's scenarios. The exports are compiled
// into this program, over the library's internals, so that the program's
// operator new (support/allocation_failure.cpp) is the library's own, and
// the other side of each scenario is the fault matrix's peer, which runs on
// the real ryipc.dll in a process of its own. After every failure the
// export must report it with the code ryipc.h gives for memory (or for an
// internal failure, where a path or a server is built), leave no handle
// open, no thread impersonating, no block allocated and memory flat,
// neither crash nor hang; the handle it failed on must keep its promise,
// and a later connect and call must work. The test prints the matrix.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "faults/fault_peer.h"
#include "faults/fault_scenarios.h"
#include "faults/round_checks.h"
#include "faults/round_thread.h"
#include "support/allocation_failure.h"
#include "support/child_process.h"
#include "support/events.h"
#include "support/handle_census.h"
#include "support/pipe_names.h"
#include "support/timeouts.h"

namespace {

using testsupport::Act;
using testsupport::kActionTimeoutMs;
using testsupport::PeerAction;
using testsupport::Scenario;
using testsupport::ScenarioGroup;
using testsupport::Setup;

// ---- the scenarios ----------------------------------------------------------

constexpr DWORD kWait = kActionTimeoutMs;
constexpr DWORD kRead = RYIPC_CODE_ACCESS_READ;
constexpr DWORD kSeparate = RYIPC_CODE_SEPARATE_BUFFERS;

// Beside the shared scenarios, those that reach allocations no shared one
// makes: the two buffers of a separate reply, the request staged for a
// cancelled keyed call (the clear one allocates nothing), and the key
// schedule, set and set again. The growth of a table of handles past its
// reserved slots happens once in a process, so no round could repeat it:
// the unit tests fail it, each in a process of its own
// (RegisterConnectionTest, ServerTableGrowthTest).
struct Extra {
  const char* group;
  Scenario scenario;
};
// clang-format off
const std::vector<Extra>& Extras() {
  static const std::vector<Extra> extras{
      {"Invoke",  {"invoke-separate-4KiB",            Setup::kServerPeerAndConnection, PeerAction::kCall,         Act::kInvoke,     kSeparate | 0x26,         4096, false, false, false, kWait}},
      {"Invoke",  {"invoke-separate-read-keyed-4KiB", Setup::kServerPeerAndConnection, PeerAction::kCall,         Act::kInvoke,     kSeparate | kRead | 0x27, 4096, true,  false, false, kWait}},
      {"Cancel",  {"keyed-cancel-call",               Setup::kPeerServerAndClient,     PeerAction::kServeHolding, Act::kCall,       0x33,                     64,   true,  true,  false, kWait}},
      {"Privacy", {"set-privacy",                     Setup::kPeerServerAndClient,     PeerAction::kServeEcho,    Act::kSetPrivacy, 0,                        0,    false, false, false, kWait}},
      {"Privacy", {"set-privacy-again",               Setup::kPeerServerAndClient,     PeerAction::kServeEcho,    Act::kSetPrivacy, 0,                        0,    true,  false, false, kWait}},
  };
  return extras;
}
// clang-format on

const std::vector<ScenarioGroup>& Groups() {
  static const std::vector<ScenarioGroup> groups = [] {
    std::vector<ScenarioGroup> all = testsupport::ScenarioGroups();
    for (const Extra& extra : Extras()) {
      auto group = std::find_if(all.begin(), all.end(), [&](const ScenarioGroup& candidate) {
        return std::string(candidate.name) == extra.group;
      });
      if (group == all.end()) group = all.insert(all.end(), ScenarioGroup{extra.group, {}});
      group->scenarios.push_back(extra.scenario);
    }
    return all;
  }();
  return groups;
}

// MemoryCodes are the codes ryipc.h gives an export for memory it could
// not have: 14 for a record, a key schedule or a buffer, and 1287 for the
// internal failure of building a pipe path or a server. A close and the
// identity query allocate nothing, so no code of theirs would do.
const std::vector<DWORD>& MemoryCodes(Act act) {
  static const std::vector<DWORD> kPathOrRecord{ERROR_OUTOFMEMORY, ERROR_UNIDENTIFIED_ERROR};
  static const std::vector<DWORD> kRecord{ERROR_OUTOFMEMORY};
  static const std::vector<DWORD> kNone{};
  switch (act) {
    case Act::kConnect:
    case Act::kConnectNarrow:
    case Act::kCreateServer:
    case Act::kCreateServerNarrow: return kPathOrRecord;
    case Act::kCall:
    case Act::kWaitForConnect:
    case Act::kInvoke:
    case Act::kSetPrivacy: return kRecord;
    case Act::kCloseClient:
    case Act::kCloseServer:
    case Act::kGetIdentity: return kNone;
  }
  return kNone;
}

// ---- one round --------------------------------------------------------------

// AllocationWatch brackets the export under test, and only it: there it
// counts the allocations of the round's thread and, when `failing` is not
// 0, makes that one of them fail. The library makes no thread of its own,
// so every allocation of an export is made on the thread that called it.
class AllocationWatch : public testsupport::RoundWatch {
 public:
  explicit AllocationWatch(int failing) : failing_(failing) {}

  void BeforeExport() override {
    counting_.emplace(Count, this);
    if (failing_ != 0) failure_.emplace(failing_ - 1);
  }
  void AfterExport() override {
    if (failure_) fired_ = failure_->Failed();
    failure_.reset();
    counting_.reset();
  }

  int Allocations() const { return allocations_; }
  bool Fired() const { return fired_; }

 private:
  static void Count(void* self) { ++static_cast<AllocationWatch*>(self)->allocations_; }

  const int failing_;
  int allocations_ = 0;
  bool fired_ = false;
  std::optional<testsupport::ScopedAllocationWatch> counting_;
  std::optional<testsupport::ScopedAllocationFailure> failure_;
};

struct RoundOutcome {
  testsupport::ActResult result;
  int allocations = 0;          // reached by the export, the failing one included
  bool fired = false;           // the failing allocation was reached
  bool waitedForPeer = false;   // came back only once the peer ended its side
  bool hung = false;            // did not come back even then
  std::string followUp;         // what the handle did next (Round::FollowUp)
  std::string followUpProblem;  // ... when that broke its promise
  std::vector<std::string> problems;
};

// RoundState is a round's steps: the set-up, the act with its allocations
// counted or one of them failing, what the handle does next, the close and
// the look at the thread's identity.
struct RoundState : testsupport::RoundSteps {
  RoundState(const Scenario& scenario, testsupport::FaultPeer* peer, LONG number, int failing)
      : watch(failing), round(scenario, peer, number, &watch) {}
  void Run() override {
    if (round.Prepare(&setupProblem)) {
      result = round.Act();
      followUpProblem = round.FollowUp(result, &followUpNote);
    }
    round.Finish();
    identityProblem = round.IdentityProblem();
  }

  AllocationWatch watch;  // before the round, which holds it
  testsupport::Round round;
  std::string setupProblem;
  std::string identityProblem;
  std::string followUpProblem;
  std::string followUpNote;
  testsupport::ActResult result;
};

// HeapBlocks is how many blocks of the heap `text` owns: none while it
// fits in the string itself.
long HeapBlocks(const std::string& text) {
  const char* const data = text.data();
  const char* const self = reinterpret_cast<const char*>(&text);
  return data >= self && data < self + sizeof text ? 0 : 1;
}

// HeapBlocks of an outcome: what the round hands back, which was
// allocated while it ran and is no leak.
long HeapBlocks(const RoundOutcome& outcome) {
  long blocks = HeapBlocks(outcome.result.problem) + HeapBlocks(outcome.followUp) +
                HeapBlocks(outcome.followUpProblem);
  if (outcome.problems.capacity() != 0) ++blocks;
  for (const std::string& problem : outcome.problems) blocks += HeapBlocks(problem);
  return blocks;
}

class Harness {
 public:
  explicit Harness(const std::wstring& baseName)
      : peer_(baseName, testsupport::ProgramPath(L"ryipc_fault_tests.exe")) {}

  bool Ready() const { return peer_.Started(); }
  bool Abandoned() const { return abandoned_; }

  // Run runs one round of `scenario`: with the export's allocations
  // counted when `failing` is 0, else with its `failing`th one failing.
  RoundOutcome Run(const Scenario& scenario, int failing);

 private:
  testsupport::FaultPeer peer_;
  LONG round_ = 0;
  bool abandoned_ = false;
};

RoundOutcome Harness::Run(const Scenario& scenario, int failing) {
  if (failing == 0) {
    testsupport::NameRound("%s without a failure", scenario.name);
  } else {
    testsupport::NameRound("%s, allocation %d failing", scenario.name, failing);
  }
  RoundOutcome outcome;
  const int handlesBefore = testsupport::CountOpenHandles();
  const long blocksBefore = testsupport::LiveAllocations();
  {
    auto state = std::make_shared<RoundState>(scenario, &peer_, ++round_, failing);
    const testsupport::RoundEnd end = testsupport::RunRound(state, peer_, kActionTimeoutMs);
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
    if (outcome.waitedForPeer) outcome.problems.push_back("returned only once the peer had gone");
    outcome.result = std::move(state->result);
    outcome.allocations = state->watch.Allocations();
    outcome.fired = state->watch.Fired();
    outcome.followUp = std::move(state->followUpNote);
    outcome.followUpProblem = std::move(state->followUpProblem);
  }  // the round's state goes here
  if (!peer_.Stop()) {
    outcome.problems.push_back("the peer did not end its round");
    peer_.Restart();
  }
  const int handlesAfter = testsupport::SettledHandleCount(handlesBefore);
  const DWORD health = testsupport::HealthCheck();
  // Once the peer was restarted, its new handle on this side is no
  // leak of the round's; the round has failed already.
  const long blocksLeft = testsupport::LiveAllocations() - blocksBefore - HeapBlocks(outcome);
  if (handlesAfter != handlesBefore && !outcome.waitedForPeer) {
    outcome.problems.push_back(std::to_string(handlesAfter - handlesBefore) + " handles left open");
  }
  if (blocksLeft != 0 && !outcome.waitedForPeer) {
    outcome.problems.push_back(std::to_string(blocksLeft) + " blocks left allocated");
  }
  if (health != 0) {
    outcome.problems.push_back("a connect and call afterwards failed with " +
                               std::to_string(health));
  }
  return outcome;
}

// ---- the matrix --------------------------------------------------------------

// Baseline is what a scenario does with nothing failing.
struct Baseline {
  bool ok = false;
  DWORD error = 0;
};

// Verdict is the outcome of failing one allocation, as the matrix shows it
// ("14 then 230", "1287", "not reached"), or a problem.
std::string Verdict(const Scenario& scenario, const Baseline& baseline, const RoundOutcome& outcome,
                    std::vector<std::string>* problems) {
  for (const std::string& problem : outcome.problems) problems->push_back(problem);
  if (outcome.hung) return "hung";
  std::string next = outcome.followUp;
  if (!outcome.followUpProblem.empty()) {
    if (outcome.waitedForPeer) {
      next = "then unjudged, the peer gone";
    } else {
      problems->push_back(outcome.followUpProblem);
    }
  }
  const std::string after = next.empty() ? "" : " " + next;
  // A round of another path than the counted one: its allocations differ.
  if (!outcome.fired) return "not reached";
  if (outcome.result.ok) return "succeeded" + after;
  const std::string code = std::to_string(outcome.result.error);
  const std::vector<DWORD>& documented = MemoryCodes(scenario.act);
  if (std::find(documented.begin(), documented.end(), outcome.result.error) != documented.end()) {
    return code + after;
  }
  // The failure made no difference the export could report, as where the
  // scenario fails anyway (a cancel).
  if (!baseline.ok && outcome.result.error == baseline.error) {
    return code + " as without a failure" + after;
  }
  problems->push_back(std::string(ExportOf(scenario.act)) + " failed with " + code +
                      ", which ryipc.h does not give for memory");
  return code + " (wrong)";
}

std::string Range(int first, int last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

// RunScenario counts the export's allocations in two rounds without a
// failure, then fails each of them in turn, and prints one line: the
// allocations reached and the outcome of failing each, runs of equal ones
// together. Returns the number of problems.
int RunScenario(Harness& harness, const Scenario& scenario) {
  int problems = 0;
  const RoundOutcome first = harness.Run(scenario, 0);
  const RoundOutcome second = harness.Run(scenario, 0);
  for (const RoundOutcome* baseline : {&first, &second}) {
    std::vector<std::string> found = baseline->problems;
    if (!baseline->followUpProblem.empty()) found.push_back(baseline->followUpProblem);
    for (const std::string& problem : found) {
      std::printf("%s (%s)\n  baseline: %s\n", scenario.name, ExportOf(scenario.act),
                  problem.c_str());
      ++problems;
    }
  }
  if (problems != 0 || harness.Abandoned()) return problems;
  const Baseline baseline{first.result.ok, first.result.error};
  const int allocations = std::max(first.allocations, second.allocations);

  std::vector<std::string> verdicts;
  std::vector<std::vector<std::string>> found(allocations);
  for (int failing = 1; failing <= allocations && !harness.Abandoned(); ++failing) {
    verdicts.push_back(
        Verdict(scenario, baseline, harness.Run(scenario, failing), &found[failing - 1]));
  }
  std::string text;
  for (std::size_t run = 0; run < verdicts.size();) {
    std::size_t end = run + 1;
    while (end < verdicts.size() && verdicts[end] == verdicts[run]) ++end;
    text += (text.empty() ? "N" : "; N") + Range(static_cast<int>(run) + 1, static_cast<int>(end)) +
            " " + verdicts[run];
    run = end;
  }
  const std::string without =
      baseline.ok ? "succeeds" : "fails with " + std::to_string(baseline.error);
  std::printf("%-32s %-22s %-8s %s\n", scenario.name, ExportOf(scenario.act),
              allocations == 0 ? "none" : ("N " + Range(1, allocations)).c_str(),
              allocations == 0 ? ("allocates nothing; " + without).c_str() : text.c_str());
  if (first.allocations != second.allocations) {
    std::printf("  the rounds without a failure allocated %d and %d times\n", first.allocations,
                second.allocations);
  }
  for (int failing = 1; failing <= allocations; ++failing) {
    for (const std::string& problem : found[failing - 1]) {
      std::printf("  FAIL: N%d: %s\n", failing, problem.c_str());
      ++problems;
    }
  }
  std::fflush(stdout);
  return problems;
}

// Runs before the counting: whatever the library, the runtime or the
// system sets up on first use (the CPU probe, Wine's own lazy state) is
// done by then.
void WarmUp() {
  testsupport::ReportCrashes();
  for (int i = 0; i < 2; ++i) testsupport::HealthCheck();
  // The first C++ exception thrown has the runtime create the unwinder's
  // locks, which stay for the life of the process: one server creation
  // fails here, so that they are not taken for a round's leak.
  const testsupport::ScopedAllocationFailure failing(0);
  const ServerHandle server =
      RyIpcCreateServerEx(testsupport::UniquePipeName().c_str(), nullptr, 0);
  if (server != nullptr) RyIpcCloseServer(server);
}

// ---- the tests ------------------------------------------------------------------

// The exports are this program's own, so the allocations counted are the
// library's: no ryipc.dll is loaded here.
TEST(AllocationSeam, TheExportsAreThisProgramsAndTheirAllocationsFail) {
  ASSERT_EQ(::GetModuleHandleW(L"ryipc.dll"), nullptr);
  const std::wstring name = testsupport::UniquePipeName();
  int allocations = 0;
  ServerHandle server = nullptr;
  {
    const testsupport::ScopedAllocationWatch watch([](void* count) { ++*static_cast<int*>(count); },
                                                   &allocations);
    server = RyIpcCreateServerEx(name.c_str(), nullptr, 0);
  }
  ASSERT_NE(server, nullptr) << ::GetLastError();
  EXPECT_GT(allocations, 0) << "RyIpcCreateServerEx allocated nothing through operator new";
  RyIpcCloseServer(server);
  {
    const testsupport::ScopedAllocationFailure failing(0);
    server = RyIpcCreateServerEx(name.c_str(), nullptr, 0);
    EXPECT_TRUE(failing.Failed());
  }
  EXPECT_EQ(server, nullptr);
  if (server != nullptr) RyIpcCloseServer(server);
}

class AllocationMatrix : public ::testing::TestWithParam<ScenarioGroup> {};

TEST_P(AllocationMatrix, EveryFailedAllocationIsReportedAndLeavesNothingBehind) {
  Harness harness(testsupport::UniquePipeName());
  ASSERT_TRUE(harness.Ready()) << "no peer: ryipc_fault_tests.exe is built beside this program";
  WarmUp();
  int problems = 0;
  const SIZE_T memoryBefore = testsupport::PrivateBytes();
  for (const Scenario& scenario : GetParam().scenarios) {
    problems += RunScenario(harness, scenario);
    ASSERT_FALSE(harness.Abandoned()) << scenario.name << " hung for good; the rest cannot run";
  }
  // Every round above left the blocks of the C++ heap as it found them;
  // what the system allocates for the library (SIDs, descriptors) would
  // add up here.
  const long long grown =
      static_cast<long long>(testsupport::PrivateBytes()) - static_cast<long long>(memoryBefore);
  constexpr long long kMemoryBound = 512 * 1024;
  std::printf("%s: private bytes %+lld KiB\n", GetParam().name, grown / 1024);
  EXPECT_LE(grown, kMemoryBound) << "private bytes grew over the rounds";
  EXPECT_EQ(problems, 0) << "see the matrix above";
}

INSTANTIATE_TEST_SUITE_P(Groups, AllocationMatrix, ::testing::ValuesIn(Groups()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
