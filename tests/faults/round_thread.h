// round_thread.h — how a matrix runs one round's steps on a thread of their
// own, and what it does when they do not return: the peer is stopped, then
// restarted, and a round that outlasts both is given up for good.
#ifndef RYIPC_TESTS_FAULTS_ROUND_THREAD_H_
#define RYIPC_TESTS_FAULTS_ROUND_THREAD_H_

#include <windows.h>

#include <memory>
#include <string>

#include "faults/fault_peer.h"
#include "support/events.h"

namespace testsupport {

// RoundSteps is what a round's thread works on. It is shared, so that a
// thread that hangs for good can be left behind without pointing into a
// stack.
class RoundSteps {
 public:
  virtual ~RoundSteps() = default;
  // Run is the round's work on its thread.
  virtual void Run() = 0;
  // Set once Run has returned.
  const ScopedEvent ended;
};

// RoundEnd is how the steps ended.
struct RoundEnd {
  bool waitedForPeer = false;  // they returned only once the peer was stopped
  bool hung = false;           // not even then: the thread is left behind
  std::string problem;         // why the round has no results, or empty
};

// RunRound runs `steps` and waits `firstWaitMs` for them, then stops the
// peer, whose end of every pipe closes and ends every operation of this
// process on them, and at last restarts it. Unless they hung, the thread
// has ended when it returns.
RoundEnd RunRound(const std::shared_ptr<RoundSteps>& steps, FaultPeer& peer, DWORD firstWaitMs);

}  // namespace testsupport

#endif  // RYIPC_TESTS_FAULTS_ROUND_THREAD_H_
