// connection_set.h — the connections a server has accepted, each served on
// a thread of its own and ended through a cancel event of its own: by the
// server's stop, or by the idle watch when the server has waited on its
// client for too long.
#ifndef RYIPC_TOOLS_RYIPCCTL_CONNECTION_SET_H_
#define RYIPC_TOOLS_RYIPCCTL_CONNECTION_SET_H_

#include <windows.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "line_log.h"
#include "ryipc.h"
#include "unique_handle.h"

namespace ryipcctl {

// Connection is one accepted client, as its serving thread sees it.
class Connection {
 public:
  ClientHandle Client() const { return client_; }
  unsigned Id() const { return id_; }
  // Cancel is the event to hand to RyIpcInvoke: set when the server stops
  // or the connection has been idle too long.
  HANDLE Cancel() const { return cancel_.Get(); }
  // The idle clock runs whenever the server waits on the client: for a
  // request, for the rest of one, and for the client to take its reply (a
  // reply larger than the pipe's buffer waits for the client's reads). It
  // stops only while the handler works, so that a slow handler is never
  // taken for an idle client. StartIdleClock goes before each call and at
  // the handler's end, StopIdleClock at the handler's start.
  void StartIdleClock() { waitingSince_ = ::GetTickCount64(); }
  void StopIdleClock() { waitingSince_ = 0; }
  // IdleTimedOut tells whether the idle watch ended the connection.
  bool IdleTimedOut() const { return idleTimedOut_; }

 private:
  friend class ConnectionSet;
  ClientHandle client_ = 0;
  unsigned id_ = 0;
  ryipc::UniqueHandle cancel_;
  ryipc::UniqueHandle thread_;
  std::atomic<ULONGLONG> waitingSince_{0};  // 0: the handler is at work
  std::atomic<bool> idleTimedOut_{false};
  std::atomic<bool> done_{false};
  std::function<void(Connection&)>* serve_ = nullptr;
};

class ConnectionSet {
 public:
  struct Limits {
    // Beyond it new clients are closed at once; 0: no cap of the set's own.
    unsigned maxConnections = 0;
    DWORD idleTimeoutMs = 0;  // 0: the server may wait on a client for ever
  };
  // `serve` runs on each connection's thread; the set closes the client
  // once it returns.
  ConnectionSet(const Limits& limits, bool verbose, LineLog& log,
                std::function<void(Connection&)> serve);
  ~ConnectionSet();  // CloseAll
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

  // Admit serves `client` on a thread of its own, or closes it at once when
  // the set is at its cap or no thread can be made (logged, and the server goes
  // on).
  void Admit(ClientHandle client, unsigned id);
  // CloseAll cancels every connection's wait, waits for their threads and
  // stops the idle watch.
  void CloseAll();

 private:
  static unsigned __stdcall ThreadMain(void* parameter);
  void ReapFinished();  // under lock_
  void WatchIdle();

  const Limits limits_;
  const bool verbose_;
  LineLog& log_;
  std::function<void(Connection&)> serve_;
  std::mutex lock_;
  std::list<Connection> connections_;  // stable addresses for the threads
  ryipc::UniqueHandle closing_;        // ends the idle watch
  std::thread watch_;
};

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_CONNECTION_SET_H_
