// hostile_clients.h — clients of a `ryipcctl serve` that hold its
// connections without ever finishing a call, in each of the ways a local
// user can.
#ifndef RYIPC_TESTS_TOOL_HOSTILE_CLIENTS_H_
#define RYIPC_TESTS_TOOL_HOSTILE_CLIENTS_H_

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/events.h"

namespace tooltest {

// Hostility is what a hostile client does once it is connected.
enum class Hostility {
  kSilent,        // sends nothing
  kHeaderOnly,    // sends a request's header, never its payload
  kUnreadReply,   // sends a 64 KiB request and never reads the reply
  kReconnecting,  // sends nothing, and connects again as soon as it is closed
};
const char* HostilityName(Hostility hostility);

// HostileClients runs `count` clients of one kind against a pipe, each on
// a thread of its own, until it is destroyed.
class HostileClients {
 public:
  HostileClients(const std::wstring& pipe, Hostility hostility, unsigned count);
  ~HostileClients();  // every client goes
  HostileClients(const HostileClients&) = delete;
  HostileClients& operator=(const HostileClients&) = delete;

  // WaitUntilInPlace waits until every client has connected and done its
  // part once; false if they have not within the tests' action time-out.
  bool WaitUntilInPlace() const;

 private:
  void Run(const std::wstring& pipe, Hostility hostility);
  // Reconnect is a reconnecting client's life: connected, and back as soon
  // as the server lets go.
  void Reconnect(const std::wstring& path);
  // AwaitInstance waits a little for a free instance; false once stopped.
  bool AwaitInstance(const std::wstring& path) const;

  testsupport::ScopedEvent stop_;
  std::atomic<unsigned> inPlace_{0};
  const unsigned count_;
  std::vector<std::thread> threads_;
};

}  // namespace tooltest

#endif  // RYIPC_TESTS_TOOL_HOSTILE_CLIENTS_H_
