// bench_servers.h — the echo servers that `bench` measures, run in threads
// of this process or in a second one.
#ifndef RYIPC_TOOLS_RYIPCCTL_BENCH_SERVERS_H_
#define RYIPC_TOOLS_RYIPCCTL_BENCH_SERVERS_H_

#include <windows.h>

#include <optional>
#include <string>
#include <thread>

#include "self_process.h"
#include "text.h"
#include "unique_handle.h"

namespace ryipcctl {

// The implementations a bench run compares (ryipc clear and encrypted share
// one kind).
enum class ServerKind { kRyipc, kPlain, kSameCalls, kMinimalFramed };

// KindName is the kind's name on the bench-peer command line.
const char* KindName(ServerKind kind);
std::optional<ServerKind> KindFromName(const std::string& name);

// EchoServerPlan says which echo server to run and for what.
struct EchoServerPlan {
  ServerKind kind = ServerKind::kRyipc;
  std::wstring pipe;
  Bytes key;              // ryipc only; empty: clear
  DWORD size = 0;         // payload bytes per exchange (the bare pipes need it)
  DWORD connections = 1;  // clients to serve, each until it goes
};

// RunEchoServer serves `plan` on this thread, sets `ready` once its pipe
// exists, and returns when every client has gone.
void RunEchoServer(const EchoServerPlan& plan, HANDLE ready);

// ServerHost says where the echo servers run: in threads of this process,
// or in a second process of this program or of `peer`, another ryipcctl
// (typically the other width's).
struct ServerHost {
  bool processes = false;
  std::wstring peer;  // empty: this program
};

// EchoServers starts the servers of one measurement where `host` says (a
// second process runs `ryipcctl bench-peer`, the key on its standard input)
// and waits until they listen. Destroying it waits until they end, which
// they do once every client has gone.
class EchoServers {
 public:
  EchoServers(const EchoServerPlan& plan, const ServerHost& host);
  ~EchoServers();
  EchoServers(const EchoServers&) = delete;
  EchoServers& operator=(const EchoServers&) = delete;

  // Listening is false when the servers did not come up: their process
  // could not start, or ended first.
  bool Listening() const { return listening_; }
  // Width is the pointer width of the process the servers run in, in
  // bits; 0 when unknown.
  int Width() const { return width_; }

 private:
  ryipc::UniqueHandle ready_;
  bool listening_ = false;
  int width_ = 0;
  SelfProcess process_;
  std::thread thread_;
};

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_BENCH_SERVERS_H_
