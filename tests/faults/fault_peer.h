// fault_peer.h — the other side of every fault scenario, in a process of
// its own so that the failures injected into this process's copy of
// ryipc.dll never touch it. One peer serves all the rounds of a test: each
// round it is told what to do through a shared block and a few named
// events, on a pipe name of the round's own.
#ifndef RYIPC_TESTS_FAULTS_FAULT_PEER_H_
#define RYIPC_TESTS_FAULTS_FAULT_PEER_H_

#include <windows.h>

#include <memory>
#include <string>

#include "support/peers.h"
#include "unique_handle.h"

namespace testsupport {

// PeerAction is the peer's part in one round.
enum class PeerAction : LONG {
  kNothing,
  // A server on the round's pipe that echoes every request (with the key
  // when keyed), one thread per connection, until the round ends.
  kServeEcho,
  // The same, but each request is held unanswered until the round ends,
  // and Done says that one is held.
  kServeHolding,
  // A raw pipe of a single instance that the peer's own client holds, so
  // every other client finds it busy.
  kHoldBusy,
  // A client that connects, makes one call (code, size, keyed) and closes.
  kCall,
  // The same, after a raw client opened the pipe and closed it again.
  kDepartThenCall,
  // A client that connects and keeps the connection idle until the round
  // ends.
  kConnectIdle,
  // Nothing until the round ends; then a raw client opens and closes the
  // pipe, which ends a wait for a client that its cancel could not end.
  kConnectOnStop,
  kQuit,
};

// PeerOrder is what the test writes for the peer before each round.
struct PeerOrder {
  LONG round;
  PeerAction action;
  DWORD code;
  DWORD size;
  LONG keyed;
};

// UnmapView unmaps a view of a file mapping.
struct UnmapView {
  void operator()(const void* view) const { ::UnmapViewOfFile(view); }
};

// The key of every keyed round, on both sides.
extern const BYTE kFaultKey[16];

// FaultPeer is the test's handle on its peer process.
class FaultPeer {
 public:
  // Makes the shared block and the events, named after `baseName`, and
  // starts the peer: the FaultPeer of the program at `program`, this one
  // when empty.
  explicit FaultPeer(const std::wstring& baseName, const std::wstring& program = L"");
  ~FaultPeer();  // tells the peer to quit, and kills it if it does not
  FaultPeer(const FaultPeer&) = delete;
  FaultPeer& operator=(const FaultPeer&) = delete;

  bool Started() const { return process_.Started(); }
  DWORD ProcessId() const { return process_.Id(); }
  // PipeName is the pipe of round `round`: the base name and the round.
  std::wstring PipeName(LONG round) const;

  // Start orders a round and, for the actions that set something up first
  // (a server, a busy pipe, a departed client), waits until it is there.
  // False when the peer did not get there.
  bool Start(const PeerOrder& order);
  // Done is set once the peer's own client has finished in this round, and
  // serves as the cancel event of the waits of the test's server, which
  // would otherwise wait for ever for a client that has given up.
  HANDLE Done() const { return done_.Get(); }
  // Stop ends the round: the peer closes its servers and connections and
  // cancels its calls, which ends any wait of the test on them. False when
  // the peer did not report the end in time; true at once when no round
  // was started.
  bool Stop();
  // Kill ends the peer process (its pipes break) and starts a new one for
  // the rounds that follow.
  void Restart();

 private:
  void Spawn();
  HANDLE Event(const wchar_t* purpose, bool manualReset);

  std::wstring baseName_;
  std::wstring program_;
  bool roundOpen_ = false;  // from Start until Stop
  ryipc::UniqueHandle mapping_;
  std::unique_ptr<PeerOrder, UnmapView> order_;
  ryipc::UniqueHandle go_, ready_, done_, stop_, finished_;
  Peer process_;
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_FAULTS_FAULT_PEER_H_
