// serve.cpp — `ryipcctl serve`: an accept loop with one thread per
// connection, each serving requests until its client goes, the server stops
// or the server has waited on the client too long.
#include <windows.h>

#include <sddl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.h"
#include "connection_set.h"
#include "console.h"
#include "line_log.h"
#include "ryipc.h"

namespace ryipcctl {
namespace {

// What the server's handler does with a request.
enum class Handler { kEcho, kUpper, kStatus };

struct ServeOptions {
  std::string pipe;
  Handler handler = Handler::kEcho;
  DWORD status = 0;   // for Handler::kStatus
  DWORD delayMs = 0;  // before each reply
  Bytes key;          // empty: no privacy
  std::string sddl;   // empty: the library's default descriptor
  bool allowNetwork = false;
  bool allowAnonymous = false;
  DWORD requiredAccess = 0;  // RYIPC_CODE_ACCESS_ bits every request must carry
  bool verbose = false;
  std::string stopEvent;  // named event that stops the server, like Ctrl+C
  // No cap of its own by default: one cap for every client lets a single
  // client's connections fill it and shut everyone else out.
  unsigned maxConnections = 0;
  // A service's default: a client that keeps the server waiting (silent,
  // or not reading its reply) holds its connection a minute at most.
  DWORD idleTimeoutSeconds = 60;  // 0: none
};

class Server {
 public:
  Server(const ServeOptions& options, HANDLE stop) : options_(options), stop_(stop) {}

  LineLog& Log() { return log_; }

  // ServeConnection answers requests until the client goes, the server
  // stops or the connection's own cancel event ends a wait.
  void ServeConnection(Connection& connection) {
    const unsigned id = connection.Id();
    const ClientHandle client = connection.Client();
    if (!options_.key.empty() && !RyIpcSetClientPrivacy(client, options_.key.data())) {
      log_.Line("connection %u: cannot set the key: %s", id,
                DescribeError(::GetLastError()).c_str());
      return;
    }
    if (options_.verbose) log_.Line("connection %u: accepted", id);
    unsigned calls = 0;
    DWORD error = ERROR_SUCCESS;
    // A client that keeps the pipe full is served without any transfer
    // waiting, so the cancel event alone would never be looked at: the stop
    // is checked before each call.
    while (::WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
      connection.StartIdleClock();
      Call call{this, &connection};
      if (!RyIpcInvoke(client, &call, Handle, connection.Cancel())) {
        error = ::GetLastError();
        break;
      }
      ++calls;
      // Answered without the handler: the library refused the request and
      // sent its status, which it does not tell the server.
      if (options_.verbose && !call.handled) {
        log_.Line(
            "  call refused before the handler: a damaged request (status 23), one "
            "encrypted without a key here (1394) or one the access check denied (5)");
      }
    }
    if (options_.verbose) {
      const bool gone =
          error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
      std::string why = gone ? "the client closed it" : DescribeError(error);
      if (connection.IdleTimedOut()) {
        why = "idle for " + std::to_string(options_.idleTimeoutSeconds) + " s";
      } else if (error == ERROR_SUCCESS || error == ERROR_OPERATION_ABORTED) {
        why = "the server stopped";
      }
      log_.Line("connection %u: ended after %u calls: %s", id, calls, why.c_str());
    }
  }

 private:
  // Call is the handler's context: the server and the connection served.
  struct Call {
    Server* server;
    Connection* connection;
    bool handled = false;  // the handler ran
  };

  static DWORD WINAPI Handle(void* context, DWORD code, const void* request, DWORD requestSize,
                             void* reply, DWORD replyCapacity, DWORD* replySize) {
    auto* call = static_cast<Call*>(context);
    call->handled = true;
    call->connection->StopIdleClock();
    const DWORD status =
        call->server->Answer(code, request, requestSize, reply, replyCapacity, replySize);
    // The library writes the reply next, and that waits on the client.
    call->connection->StartIdleClock();
    return status;
  }

  DWORD Answer(DWORD code, const void* request, DWORD requestSize, void* reply, DWORD replyCapacity,
               DWORD* replySize) {
    const DWORD status = Status(code, request, requestSize, reply, replyCapacity, replySize);
    if (options_.verbose) {
      log_.Line("  call: code 0x%08lx, %lu bytes in -> status %lu, %lu bytes out", code,
                requestSize, status, status == 0 ? *replySize : 0);
    }
    return status;
  }

  DWORD Status(DWORD code, const void* request, DWORD requestSize, void* reply, DWORD replyCapacity,
               DWORD* replySize) {
    // The library checks access only for codes that carry the access bits,
    // and the client picks the code: a server that needs a right refuses
    // codes without its bit itself.
    if ((code & options_.requiredAccess) != options_.requiredAccess) return ERROR_ACCESS_DENIED;
    if (options_.delayMs != 0 && ::WaitForSingleObject(stop_, options_.delayMs) == WAIT_OBJECT_0) {
      return ERROR_OPERATION_ABORTED;
    }
    if (options_.handler == Handler::kStatus) return options_.status;
    if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER;
    // Without separate buffers the request already sits in `reply`.
    if (requestSize != 0 && reply != request) std::memcpy(reply, request, requestSize);
    if (options_.handler == Handler::kUpper) {
      auto* bytes = static_cast<unsigned char*>(reply);
      for (DWORD i = 0; i < requestSize; ++i)
        bytes[i] = static_cast<unsigned char>(std::toupper(bytes[i]));
    }
    *replySize = requestSize;
    return ERROR_SUCCESS;
  }

  const ServeOptions& options_;
  const HANDLE stop_;
  LineLog log_;
};

// CreateStopEvent makes the named stop event, which must be new: whoever
// made an existing one holds it, and could have signalled it already or
// do so at any time. Null, with the message given, when it cannot be made.
HANDLE CreateStopEvent(const std::string& name, int& exitCode) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, Widen(name).c_str());
  const DWORD error = ::GetLastError();
  // Another kind of object of that name fails the creation with 6.
  if ((event != nullptr && error == ERROR_ALREADY_EXISTS) ||
      (event == nullptr && error == ERROR_INVALID_HANDLE)) {
    if (event != nullptr) ::CloseHandle(event);
    std::fprintf(stderr,
                 "ryipcctl: --stop-event: an object named %s exists already, and whoever holds it "
                 "could stop the server: name one that does not exist\n",
                 name.c_str());
    exitCode = kExitUsage;
    return nullptr;
  }
  if (event == nullptr) {
    std::fprintf(stderr, "ryipcctl: cannot create the stop event: %s\n",
                 DescribeError(error).c_str());
    exitCode = kExitFailed;
  }
  return event;
}

int Serve(const ServeOptions& options) {
  HANDLE stop = nullptr;
  if (!options.stopEvent.empty()) {
    int exitCode = kExitOk;
    // Lives as long as the process, as the interrupt event it becomes.
    stop = CreateStopEvent(options.stopEvent, exitCode);
    if (stop == nullptr) return exitCode;
  }
  stop = InterruptEvent(stop);

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!options.sddl.empty() &&
      !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          Widen(options.sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    std::fprintf(stderr, "ryipcctl: --sddl: %s\n", DescribeError(::GetLastError()).c_str());
    return kExitUsage;
  }
  const DWORD flags = (options.allowNetwork ? RYIPC_PIPE_ACCESS_NETWORK : 0) |
                      (options.allowAnonymous ? RYIPC_PIPE_ACCESS_ANONYMOUS : 0);
  const ServerHandle server = RyIpcCreateServerEx(Widen(options.pipe).c_str(), descriptor, flags);
  const DWORD createError = ::GetLastError();
  if (descriptor != nullptr) ::LocalFree(descriptor);  // the library keeps no reference
  if (server == nullptr) {
    std::fprintf(stderr, "ryipcctl: cannot serve %s: %s\n", options.pipe.c_str(),
                 DescribeError(createError).c_str());
    return kExitFailed;
  }

  Server state(options, stop);
  state.Log().Line("serving \\\\.\\pipe\\%s%s; Ctrl+C stops", options.pipe.c_str(),
                   options.key.empty() ? "" : " with privacy");
  ConnectionSet::Limits limits;
  limits.maxConnections = options.maxConnections;
  limits.idleTimeoutMs = options.idleTimeoutSeconds * 1000;
  ConnectionSet connections(limits, options.verbose, state.Log(),
                            [&state](Connection& c) { state.ServeConnection(c); });
  unsigned nextId = 1;
  for (;;) {
    const ClientHandle client = RyIpcWaitForConnect(server, stop);
    if (client == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_OPERATION_ABORTED) break;
      state.Log().Line("accept failed: %s", DescribeError(error).c_str());
      if (::WaitForSingleObject(stop, 100) == WAIT_OBJECT_0) break;  // no busy loop
      continue;
    }
    connections.Admit(client, nextId++);
  }
  connections.CloseAll();
  RyIpcCloseServer(server);
  state.Log().Line("stopped");
  return kExitOk;
}

// The options as given, before they are turned into ServeOptions.
struct ServeArguments {
  ServeOptions options;
  std::string handler = "echo", status = "0", requireAccess;
  std::unique_ptr<KeyOptions> key;
};

}  // namespace

Command AddServeCommand(CLI::App& app) {
  auto a = std::make_shared<ServeArguments>();
  ServeOptions& serve = a->options;
  CLI::App* command = app.add_subcommand("serve", "Run a server until Ctrl+C");
  command->add_option("--pipe", serve.pipe, "Pipe name (served at \\\\.\\pipe\\NAME)")
      ->required()
      ->check(CheckPipeName);
  command
      ->add_option("--handler", a->handler,
                   "What each request gets: echo, upper (upper-cased text) or status")
      ->check(CLI::IsMember({"echo", "upper", "status"}))
      ->capture_default_str();
  command
      ->add_option("--status", a->status,
                   "Status the 'status' handler replies with (decimal or 0x hex)")
      ->check(CheckNumber);
  command->add_option("--delay", serve.delayMs, "Milliseconds to wait before each reply");
  a->key = std::make_unique<KeyOptions>(
      *command,
      "Privacy key set on every connection: 32 hex digits (visible in the process list; see "
      "--key-file)");
  command->add_option("--sddl", serve.sddl,
                      "Security descriptor (SDDL) that the access check of requests uses");
  command->add_flag("--allow-network", serve.allowNetwork, "Admit clients from other machines");
  command->add_flag("--allow-anonymous", serve.allowAnonymous, "Admit anonymous logons");
  command
      ->add_option("--require-access", a->requireAccess,
                   "Refuse (status 5) every request whose code lacks these access bits: read, "
                   "write or read,write")
      ->check(CheckAccess);
  command->add_flag("--verbose,-v", serve.verbose, "One line per connection and per call");
  command->add_option("--stop-event", serve.stopEvent,
                      "Named event that stops the server like Ctrl+C; the server creates it, and "
                      "refuses a name that exists already");
  command
      ->add_option("--max-connections", serve.maxConnections,
                   "Connections served at once; a client beyond them is closed at once (0: as "
                   "many as the pipe and memory allow)")
      ->check(CLI::Range(0u, 100000u))
      ->capture_default_str();
  command
      ->add_option("--idle-timeout", serve.idleTimeoutSeconds,
                   "Close a connection whose client has kept the server waiting this many seconds: "
                   "for a request, the rest of one, or the reading of a reply (0: never)")
      ->check(CLI::Range(0u, 86400u))
      ->capture_default_str();
  return {command, [a] {
            ServeOptions& o = a->options;
            o.handler = a->handler == "upper"    ? Handler::kUpper
                        : a->handler == "status" ? Handler::kStatus
                                                 : Handler::kEcho;
            o.status = *ParseNumber(a->status);
            if (!a->key->Resolve(o.key)) return kExitUsage;
            if (!a->requireAccess.empty()) ParseAccess(a->requireAccess, o.requiredAccess);
            return Serve(o);
          }};
}

}  // namespace ryipcctl
