// server_set.cpp — the set of live servers.
#include "server_set.h"

#include <new>

namespace ryipc {

bool ServerSet::Insert(ServerEndpoint* server) noexcept {
  bool inserted = true;
  ::EnterCriticalSection(&lock_);
  try {
    servers_.insert(server);
  } catch (const std::bad_alloc&) {
    inserted = false;  // insert left the set as it was
  }
  ::LeaveCriticalSection(&lock_);
  return inserted;
}

bool ServerSet::Contains(const ServerEndpoint* server) noexcept {
  ::EnterCriticalSection(&lock_);
  const bool found = servers_.count(server) != 0;
  ::LeaveCriticalSection(&lock_);
  return found;
}

bool ServerSet::Remove(const ServerEndpoint* server) noexcept {
  ::EnterCriticalSection(&lock_);
  const bool removed = servers_.erase(server) != 0;
  ::LeaveCriticalSection(&lock_);
  return removed;
}

}  // namespace ryipc
