// server_set.h — the servers whose ServerHandle is open, so that a closed
// or never-issued handle value is refused instead of being followed.
#ifndef RYIPC_SRC_DLL_SERVER_SET_H_
#define RYIPC_SRC_DLL_SERVER_SET_H_

#include <windows.h>

#include <set>

namespace ryipc {

struct ServerEndpoint;

// ServerSet holds the addresses of the live servers: from a successful
// creation until RyIpcCloseServer. Each operation runs under the set's own
// lock. Each insertion allocates one node, so a failed allocation shows at
// every creation, not only when an array would grow. The set never
// touches the records.
class ServerSet {
 public:
  ServerSet() noexcept { ::InitializeCriticalSection(&lock_); }
  ~ServerSet() { ::DeleteCriticalSection(&lock_); }
  ServerSet(const ServerSet&) = delete;
  ServerSet& operator=(const ServerSet&) = delete;

  // Insert adds `server`; false when its node cannot be allocated.
  bool Insert(ServerEndpoint* server) noexcept;
  // Contains tells whether `server` is live. The answer holds only as long
  // as no other thread closes that server, which the calling rules forbid
  // while it is in use.
  bool Contains(const ServerEndpoint* server) noexcept;
  // Remove takes `server` out; false (and nothing changes) when it was not
  // there, so of two closes of one server only one succeeds.
  bool Remove(const ServerEndpoint* server) noexcept;

 private:
  CRITICAL_SECTION lock_;
  std::set<const ServerEndpoint*> servers_;  // Guarded by lock_.
};

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_SERVER_SET_H_
