// fault_scenarios.h — the scenarios that the fault matrix runs: each a few
// calls of the exports, set up, acted and closed, with its peer in another
// process.
#ifndef RYIPC_TESTS_FAULTS_FAULT_SCENARIOS_H_
#define RYIPC_TESTS_FAULTS_FAULT_SCENARIOS_H_

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "faults/fault_peer.h"
#include "ryipc.h"
#include "support/events.h"
#include "support/thread_token.h"
#include "unique_handle.h"

namespace testsupport {

// Setup is what a scenario has in place before its act, made with the
// failures disarmed.
enum class Setup {
  kNone,
  kPeerServer,               // the peer serves on the round's pipe
  kPeerServerAndClient,      // ... and this process is connected to it
  kServer,                   // this process has a server on the round's pipe
  kServerAndPeer,            // ... and the peer is told to act on it
  kServerPeerAndConnection,  // ... and has accepted the peer's client
};

// Act is the export under test.
enum class Act {
  kConnect,
  kConnectNarrow,
  kCall,
  kCloseClient,
  kCreateServer,
  kCreateServerNarrow,
  kWaitForConnect,
  kInvoke,
  kCloseServer,
  kSetPrivacy,   // this process's client takes kFaultKey
  kGetIdentity,  // of the peer's client, on this process's server side
};

struct Scenario {
  const char* name;
  Setup setup;
  PeerAction peer;
  Act act;
  DWORD code;      // of the call, this process's or the peer's
  DWORD size;      // of its request, and the room for its reply
  bool keyed;      // both ends set kFaultKey
  bool cancelled;  // the act's cancel event is signalled before it starts
  bool ownToken;   // the serving thread impersonates itself first
  DWORD timeout;   // of a connect
  // Another call on the same handle holds its turn (the peer keeps that
  // call's request) while the act runs.
  bool turnHeld = false;
};

// ScenarioGroup is a run of related scenarios, one test of a matrix.
struct ScenarioGroup {
  const char* name;
  std::vector<Scenario> scenarios;
};
void PrintTo(const ScenarioGroup& group, std::ostream* out);

// ScenarioGroups are the scenarios every matrix runs: connects, calls in
// clear and keyed, server creation, accepts, invokes, cancels and closes.
const std::vector<ScenarioGroup>& ScenarioGroups();
// FindScenario finds a scenario of `groups` by name; null when none has it.
const Scenario* FindScenario(const std::vector<ScenarioGroup>& groups, const std::string& name);

// ExportOf names the export an act calls.
const char* ExportOf(Act act);
// DocumentedCodes are the codes ryipc.h gives for the export besides the
// failing system call's own; 995 only when its cancel event was signalled.
const std::vector<DWORD>& DocumentedCodes(Act act);

// ActResult is what the export under test did: its verdict, its last
// error, and what was wrong with a success (a reply that is not the echo).
struct ActResult {
  bool ok = false;
  DWORD error = 0;
  // The act's cancel event was signalled when it returned, so 995 is a
  // code it may give.
  bool cancelled = false;
  std::string problem;
};

// RoundWatch is a matrix's view into a round. Each matrix counts what it
// fails in its own way (the DLL's imports over all threads, or this
// thread's allocations), so each decides what brackets the export and
// when the call that holds the turn has settled.
class RoundWatch {
 public:
  virtual ~RoundWatch() = default;
  // Called on the round's thread right before and right after the export
  // under test, with none of the round's own work between them.
  virtual void BeforeExport() {}
  virtual void AfterExport() {}
  // HolderStarting is called before the thread of the call that holds the
  // turn starts; HolderSettled once the peer holds that call's request. It
  // returns once the call is where the act can no longer count it, false
  // with `problem` set when it never gets there.
  virtual void HolderStarting() {}
  virtual bool HolderSettled(std::string* problem) {
    static_cast<void>(problem);
    return true;
  }
};

// Round is one run of a scenario on pipe `pipe`. Its steps run on one
// thread, the scenario's. `watch` (optional) outlives it.
class Round {
 public:
  Round(const Scenario& scenario, FaultPeer* peer, LONG number, RoundWatch* watch = nullptr);
  ~Round();
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;

  // Prepare makes the setup; false, with `problem` set, when it fails.
  bool Prepare(std::string* problem);
  ActResult Act();
  // FollowUp checks, after a failed act, what the export promises for the
  // handle it failed on: a server whose accept failed still accepts; a
  // client whose call failed, or a server whose invoke failed, either goes
  // on as before or refuses with 230, never taking the rest of one
  // exchange for the next; a client whose key could not be set calls in
  // clear, privacy being off; a connection whose client could not be
  // identified is identified on the next ask. Empty when all is well.
  // `note` says what was seen ("then 230", "then in step", "then accepts",
  // "then calls in clear", "then answers").
  std::string FollowUp(const ActResult& act, std::string* note);
  // Finish closes whatever the round has open.
  void Finish();
  // IdentityProblem says what is wrong with the calling thread's identity
  // after Finish: the own token it had before not back, or a token left
  // when it had none. Empty when all is well.
  std::string IdentityProblem();

 private:
  ActResult Call();  // the act's export
  // Exported calls `call`, the export alone, between the watch's brackets,
  // and keeps its last error.
  template <typename Export>
  bool Exported(const Export& call);
  std::string AcceptsAgain(std::string* note);
  std::string CallsInStep(std::string* note);
  std::string PrivacyIsOff(std::string* note);
  std::string InvokesInStep(std::string* note);
  std::string AnswersAgain(std::string* note);
  bool HoldTurn(std::string* problem);
  static DWORD WINAPI HoldingCall(void* parameter);

  const Scenario& scenario_;
  FaultPeer* peer_;
  LONG number_;
  RoundWatch* watch_;
  std::wstring pipe_;
  ScopedEvent cancel_;
  ServerHandle server_ = nullptr;
  ClientHandle client_ = 0;      // this process's client
  ClientHandle connection_ = 0;  // the server's side of the peer's client
  ULONGLONG ownToken_ = 0;
  // The call that holds the turn, and the event that ends it.
  ryipc::UniqueHandle holder_;
  ScopedEvent holderCancel_;
};

// HealthCheck connects and calls in this process, both ends here, with a
// key: 0 when all went well, else the code of the step that failed.
DWORD HealthCheck();

}  // namespace testsupport

#endif  // RYIPC_TESTS_FAULTS_FAULT_SCENARIOS_H_
