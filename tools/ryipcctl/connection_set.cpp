// connection_set.cpp — see connection_set.h.
#include "connection_set.h"

#include <algorithm>

#include "connection_thread.h"
#include "text.h"

namespace ryipcctl {

// Serves each accepted client on its own thread and closes the client when the serve callback
// returns. Admit adds entries to a list guarded by lock_; ThreadMain only marks its entry done,
// since a thread cannot wait for itself, and a later Admit or CloseAll removes it. The watch
// thread runs only when an idle limit is set, and ends a connection by setting its cancel event.
ConnectionSet::ConnectionSet(const Limits& limits, bool verbose, LineLog& log,
                             std::function<void(Connection&)> serve)
    : limits_(limits),
      verbose_(verbose),
      log_(log),
      serve_(std::move(serve)),
      closing_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (limits_.idleTimeoutMs != 0) watch_ = std::thread([this] { WatchIdle(); });
}

ConnectionSet::~ConnectionSet() { CloseAll(); }

void ConnectionSet::Admit(ClientHandle client, unsigned id) {
  std::lock_guard<std::mutex> lock(lock_);
  // Done before the count, so finished connections do not use up the cap: with a cap of 2 and one
  // of two entries done, this client still gets in.
  ReapFinished();
  if (limits_.maxConnections != 0 && connections_.size() >= limits_.maxConnections) {
    if (verbose_) {
      log_.Line("connection %u: refused: %u connections are open already", id,
                limits_.maxConnections);
    }
    RyIpcCloseClient(client);
    return;
  }
  Connection& connection = connections_.emplace_back();
  connection.client_ = client;
  connection.id_ = id;
  connection.serve_ = &serve_;
  connection.cancel_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (connection.cancel_.IsValid()) {
    connection.thread_.Reset(StartConnectionThread(ThreadMain, &connection));
  }
  if (!connection.thread_.IsValid()) {
    // Out of threads (or events): this client goes, the others stay served.
    log_.Line("connection %u: closed, no thread could be made for it: %s", id,
              DescribeError(::GetLastError()).c_str());
    RyIpcCloseClient(client);
    connections_.pop_back();
  }
}

unsigned __stdcall ConnectionSet::ThreadMain(void* parameter) {
  auto& connection = *static_cast<Connection*>(parameter);
  (*connection.serve_)(connection);
  RyIpcCloseClient(connection.client_);
  // The thread's last touch of the entry, which ReapFinished may erase from here on.
  connection.done_ = true;
  return 0;
}

void ConnectionSet::ReapFinished() {
  connections_.remove_if([](Connection& c) {
    if (!c.done_) return false;
    ::WaitForSingleObject(c.thread_.Get(), INFINITE);  // returns at once, or nearly
    return true;                                       // its handles close as it leaves the list
  });
}

void ConnectionSet::CloseAll() {
  if (closing_.IsValid()) ::SetEvent(closing_.Get());
  // Joined before lock_ is taken: WatchIdle takes the same lock on its rounds, so joining while
  // holding it could deadlock.
  if (watch_.joinable()) watch_.join();
  std::lock_guard<std::mutex> lock(lock_);
  // Every event is set before the first wait, so the connections wind down together rather than
  // one after another.
  for (Connection& c : connections_) ::SetEvent(c.cancel_.Get());
  for (Connection& c : connections_) {
    ::WaitForSingleObject(c.thread_.Get(), INFINITE);
    c.done_ = true;
  }
  ReapFinished();
}

void ConnectionSet::WatchIdle() {
  // Looks a few times per time-out, so a connection ends at most a quarter
  // of it late.
  const DWORD period = std::clamp<DWORD>(limits_.idleTimeoutMs / 4, 10, 1000);
  while (::WaitForSingleObject(closing_.Get(), period) == WAIT_TIMEOUT) {
    const ULONGLONG now = ::GetTickCount64();
    std::lock_guard<std::mutex> lock(lock_);
    for (Connection& c : connections_) {
      const ULONGLONG since = c.waitingSince_;
      if (since != 0 && !c.idleTimedOut_ && now - since >= limits_.idleTimeoutMs) {
        // Set before the event, so that a serving thread woken by the cancel already sees the
        // reason.
        c.idleTimedOut_ = true;
        ::SetEvent(c.cancel_.Get());
      }
    }
  }
}

}  // namespace ryipcctl
