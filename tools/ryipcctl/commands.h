// commands.h — the subcommands of ryipcctl and their options.
#ifndef RYIPC_TOOLS_RYIPCCTL_COMMANDS_H_
#define RYIPC_TOOLS_RYIPCCTL_COMMANDS_H_

#include <windows.h>

#include <string>
#include <vector>

#include "text.h"

namespace ryipcctl {

// Exit codes of every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the operation failed (the message says why)
constexpr int kExitUsage = 2;     // bad arguments

// What the server's handler does with a request.
enum class Handler { kEcho, kUpper, kStatus };

struct ServeOptions {
  std::string pipe;
  Handler handler = Handler::kEcho;
  DWORD status = 0;             // for Handler::kStatus
  DWORD delayMs = 0;            // before each reply
  Bytes key;                    // empty: no privacy
  std::string sddl;             // empty: the library's default descriptor
  bool allowNetwork = false;
  bool allowAnonymous = false;
  DWORD requiredAccess = 0;     // RYIPC_CODE_ACCESS_ bits every request must carry
  bool verbose = false;
  std::string stopEvent;        // named event that stops the server, like Ctrl+C
};

struct CallOptions {
  std::string pipe;
  std::string server;           // empty: this machine
  DWORD code = 1;
  Bytes request;
  DWORD replyCapacity = 65536;
  Bytes key;
  DWORD timeoutMs = 5000;
  bool separate = false;
  DWORD access = 0;             // RYIPC_CODE_ACCESS_ bits to set in the code
  bool raw = false;
  DWORD cancelAfterMs = 0;      // 0: only Ctrl+C cancels
};

struct BenchOptions {
  std::vector<DWORD> sizes{0, 64, 1024, 4096, 16384, 65536};
  DWORD calls = 2000;
  Bytes key;
  DWORD connections = 1;
  bool processes = false;
  bool json = false;
};

// The hidden half of `bench --processes`: the echo servers in a second process.
struct BenchPeerOptions {
  std::string pipe;
  std::string kind;             // "ryipc" or "plain"
  DWORD size = 1;               // bytes per plain round trip
  Bytes key;
  DWORD connections = 1;
  std::string readyEvent;
};

int Serve(const ServeOptions& options);
int Call(const CallOptions& options);
int Bench(const BenchOptions& options);
int BenchPeer(const BenchPeerOptions& options);
int Demo();

// ParseAccess turns "read", "write" or "read,write" into code bits; false
// for anything else.
bool ParseAccess(const std::string& text, DWORD& bits);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_COMMANDS_H_
