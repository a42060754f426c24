// serve.cpp — `ryipcctl serve`: a ryipc::server with the tool's handlers,
// limits and log, until Ctrl+C or the stop event.
#include <windows.h>

#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "commands.h"
#include "console.h"
#include "line_log.h"
#include "ryipc.hpp"
#include "serve_handler.h"
#include "serve_log.h"
#include "text.h"
#include "unique_handle.h"

namespace ryipcctl {
namespace {

// The library holds at most this many connections in a process.
constexpr unsigned kMostConnections = ryipc::server_options::max_connection_limit;

struct ServeOptions {
  std::string pipe;
  HandlerOptions handler;
  Bytes key;         // empty: no privacy
  std::string sddl;  // empty: the library's default descriptor
  bool allowNetwork = false;
  bool allowAnonymous = false;
  bool verbose = false;
  std::string stopEvent;  // named event that stops the server, like Ctrl+C
  // No cap of its own by default: one cap for every client lets a single
  // client's connections fill it and shut everyone else out.
  unsigned maxConnections = 0;
  // None by default either: how many connections one client process needs
  // at once is the application's to say.
  unsigned maxPerClient = 0;
  // A service's default: a client that keeps the server waiting (silent,
  // or not reading its reply) holds its connection a minute at most.
  DWORD idleTimeoutSeconds = 60;  // 0: none
};

// LocalMemory frees what the system allocated with LocalAlloc.
struct LocalMemory {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalMemory>;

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

// ServerOptions are the ryipc::server's limits, key and log for `options`.
ryipc::server_options ServerOptions(const ServeOptions& options, LineLog& log) {
  ConnectionLogOptions logged;
  logged.verbose = options.verbose;
  logged.maxConnections = options.maxConnections;
  logged.maxPerClient = options.maxPerClient;
  logged.idleTimeoutSeconds = options.idleTimeoutSeconds;
  ryipc::server_options result;
  // In range: the command line's checks keep them so.
  result.max_connections(options.maxConnections)
      .max_connections_per_client(options.maxPerClient)
      .idle_timeout(std::chrono::seconds(options.idleTimeoutSeconds))
      .on_connection(MakeConnectionLog(logged, log));
  if (!options.key.empty()) result.privacy(ryipc::key::from_bytes(options.key));
  return result;
}

// ServeUntil serves until `stop` is set, which a thread of its own waits
// for, since serve() returns only once stop() is called.
std::error_code ServeUntil(ryipc::server& server, ryipc::request_handler handler,
                           const ryipc::server_options& options, HANDLE stop) {
  const ryipc::UniqueHandle served(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!served.IsValid()) return ryipc::last_error();
  std::thread watch([&server, stop, &served] {
    const HANDLE waits[] = {stop, served.Get()};
    std::error_code ignored;  // 6 only for a null server
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) server.stop(ignored);
  });
  std::error_code ec;
  server.serve(std::move(handler), options, ec);
  ::SetEvent(served.Get());
  watch.join();
  // A stop before the serving began leaves a stopped server, which serve()
  // refuses with 6: a stop all the same.
  if (ec && ::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) ec.clear();
  return ec;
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

  SecurityDescriptor descriptor;
  if (!options.sddl.empty()) {
    PSECURITY_DESCRIPTOR converted = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            Widen(options.sddl).c_str(), SDDL_REVISION_1, &converted, nullptr)) {
      std::fprintf(stderr, "ryipcctl: --sddl: %s\n", DescribeError(::GetLastError()).c_str());
      return kExitUsage;
    }
    descriptor.reset(converted);
  }
  const DWORD flags = (options.allowNetwork ? RYIPC_PIPE_ACCESS_NETWORK : 0) |
                      (options.allowAnonymous ? RYIPC_PIPE_ACCESS_ANONYMOUS : 0);
  LineLog log;  // before the server, which logs until it is stopped
  std::error_code ec;
  // The library keeps no reference to the descriptor.
  ryipc::server server = ryipc::server::create(Widen(options.pipe), ec, descriptor.get(), flags);
  descriptor.reset();
  if (ec) {
    std::fprintf(stderr, "ryipcctl: cannot serve %s: %s\n", options.pipe.c_str(),
                 DescribeError(static_cast<DWORD>(ec.value())).c_str());
    return kExitFailed;
  }

  const ryipc::server_options serverOptions = ServerOptions(options, log);
  log.Line("serving \\\\.\\pipe\\%s%s; Ctrl+C stops", options.pipe.c_str(),
           options.key.empty() ? "" : " with privacy");
  ec = ServeUntil(server, MakeHandler(options.handler, options.verbose ? &log : nullptr),
                  serverOptions, stop);
  log.Line("stopped");
  if (ec) {
    std::fprintf(stderr, "ryipcctl: serving %s failed: %s\n", options.pipe.c_str(),
                 DescribeError(static_cast<DWORD>(ec.value())).c_str());
    return kExitFailed;
  }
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
  command->add_option("--delay", serve.handler.delayMs, "Milliseconds to wait before each reply");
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
      ->check(CLI::Range(0u, kMostConnections))
      ->capture_default_str();
  command
      ->add_option("--max-per-client", serve.maxPerClient,
                   "Connections served at once for one client process; its connections beyond "
                   "them are closed at once, those of other processes served on (0: no limit)")
      ->check(CLI::Range(0u, kMostConnections))
      ->capture_default_str();
  command
      ->add_option("--idle-timeout", serve.idleTimeoutSeconds,
                   "Close a connection whose client has kept the server waiting this many seconds: "
                   "for a request, the rest of one, or the reading of a reply (0: never)")
      ->check(CLI::Range(0u, 86400u))
      ->capture_default_str();
  return {command, [a] {
            ServeOptions& o = a->options;
            o.handler.reply = a->handler == "upper"    ? Reply::kUpper
                              : a->handler == "status" ? Reply::kStatus
                                                       : Reply::kEcho;
            o.handler.status = *ParseNumber(a->status);
            if (!a->key->Resolve(o.key)) return kExitUsage;
            if (!a->requireAccess.empty()) ParseAccess(a->requireAccess, o.handler.requiredAccess);
            return Serve(o);
          }};
}

}  // namespace ryipcctl
