// peers.h — functions of a test program that run in a child process of
// their own.
//
// A test program re-launches itself as `program --peer=NAME ARGS...` to run
// a named peer function in a process of its own. RYIPC_PEER_MAIN(Name)
// defines such a function; it returns the process's exit code.
#ifndef RYIPC_TESTS_SUPPORT_PEERS_H_
#define RYIPC_TESTS_SUPPORT_PEERS_H_

#include <windows.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/timeouts.h"

namespace testsupport {

using PeerMain = int (*)(const std::vector<std::wstring>& args);
bool RegisterPeer(const char* name, PeerMain main);

#define RYIPC_PEER_MAIN(Name)                                                                  \
  static int Name##PeerMain(const std::vector<std::wstring>& args);                            \
  static const bool Name##PeerRegistered = ::testsupport::RegisterPeer(#Name, Name##PeerMain); \
  static int Name##PeerMain([[maybe_unused]] const std::vector<std::wstring>& args)

// Peer is a running child of the test program.
using Peer = ChildProcess;

// SpawnPeer starts the peer `name` of this program with `args`. The child
// shares the test's console output unless `streams` captures it.
Peer SpawnPeer(const std::string& name, const std::vector<std::wstring>& args = {},
               ChildProcess::Streams streams = ChildProcess::Streams::kShared);

// RunPeer starts the peer and returns its exit code (-1: timed out).
int RunPeer(const std::string& name, const std::vector<std::wstring>& args = {},
            DWORD timeoutMs = kActionTimeoutMs);

// PeerCheck reports a failed check inside a peer; PEER_CHECK counts it into
// the local `failures`, which the peer returns.
void PeerCheckFailed(const char* file, int line, const char* expression);
#define PEER_CHECK(condition)                                         \
  do {                                                                \
    if (!(condition)) {                                               \
      ::testsupport::PeerCheckFailed(__FILE__, __LINE__, #condition); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

// RunTestsOrPeer is the test programs' main: it runs the peer named by
// --peer=NAME, or else every test.
int RunTestsOrPeer(int argc, char** argv);

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_PEERS_H_
