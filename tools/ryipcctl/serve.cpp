// serve.cpp — `ryipcctl serve`: an accept loop with one thread per
// connection, each serving requests until its client goes.
#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "commands.h"
#include "console.h"
#include "ryipc.h"

namespace ryipcctl {
namespace {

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

class Server {
 public:
  Server(const ServeOptions& options, HANDLE stop) : options_(options), stop_(stop) {}

  // Log prints one line, whole, even when connection threads log at once.
  template <typename... Args>
  void Log(const char* format, Args... args) {
    std::lock_guard<std::mutex> lock(logLock_);
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
  }

  // Handle is the InvokeHandler; `context` is the Server.
  static DWORD WINAPI Handle(void* context, DWORD code, const void* request, DWORD requestSize,
                             void* reply, DWORD replyCapacity, DWORD* replySize) {
    return static_cast<Server*>(context)->Answer(code, request, requestSize, reply, replyCapacity,
                                                 replySize);
  }

  void ServeConnection(ClientHandle client, unsigned id) {
    if (!options_.key.empty() && !RyIpcSetClientPrivacy(client, options_.key.data())) {
      Log("connection %u: cannot set the key: %s", id, DescribeError(::GetLastError()).c_str());
      RyIpcCloseClient(client);
      return;
    }
    if (options_.verbose) Log("connection %u: accepted", id);
    unsigned calls = 0;
    while (RyIpcInvoke(client, this, Handle, stop_)) ++calls;
    const DWORD error = ::GetLastError();
    if (options_.verbose) {
      const bool gone = error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
                        error == ERROR_NO_DATA;
      Log("connection %u: ended after %u calls: %s", id, calls,
          gone ? "the client closed it" : DescribeError(error).c_str());
    }
    RyIpcCloseClient(client);
  }

 private:
  DWORD Answer(DWORD code, const void* request, DWORD requestSize, void* reply,
               DWORD replyCapacity, DWORD* replySize) {
    const DWORD status = Status(code, request, requestSize, reply, replyCapacity, replySize);
    if (options_.verbose) {
      Log("  call: code 0x%08lx, %lu bytes in -> status %lu, %lu bytes out", code, requestSize,
          status, status == 0 ? *replySize : 0);
    }
    return status;
  }

  DWORD Status(DWORD code, const void* request, DWORD requestSize, void* reply,
               DWORD replyCapacity, DWORD* replySize) {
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
      for (DWORD i = 0; i < requestSize; ++i) bytes[i] = static_cast<unsigned char>(std::toupper(bytes[i]));
    }
    *replySize = requestSize;
    return ERROR_SUCCESS;
  }

  const ServeOptions& options_;
  const HANDLE stop_;
  std::mutex logLock_;
};

// Worker is one connection's thread; finished ones are joined as the
// accept loop goes on.
struct Worker {
  std::thread thread;
  std::atomic<bool> done{false};
};

int Serve(const ServeOptions& options) {
  HANDLE stop = nullptr;
  if (!options.stopEvent.empty()) {
    stop = ::CreateEventW(nullptr, TRUE, FALSE, Widen(options.stopEvent).c_str());
    if (stop == nullptr) {
      std::fprintf(stderr, "ryipcctl: cannot create the stop event: %s\n",
                   DescribeError(::GetLastError()).c_str());
      return kExitFailed;
    }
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
  state.Log("serving \\\\.\\pipe\\%s%s; Ctrl+C stops", options.pipe.c_str(),
            options.key.empty() ? "" : " with privacy");
  std::list<Worker> workers;
  unsigned nextId = 1;
  for (;;) {
    const ClientHandle client = RyIpcWaitForConnect(server, stop);
    if (client == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_OPERATION_ABORTED) break;
      state.Log("accept failed: %s", DescribeError(error).c_str());
      if (::WaitForSingleObject(stop, 100) == WAIT_OBJECT_0) break;  // no busy loop
      continue;
    }
    workers.remove_if([](Worker& w) {
      if (!w.done) return false;
      w.thread.join();
      return true;
    });
    Worker& worker = workers.emplace_back();
    const unsigned id = nextId++;
    worker.thread = std::thread([&state, &worker, client, id] {
      state.ServeConnection(client, id);
      worker.done = true;
    });
  }
  // The stop event also ended every waiting RyIpcInvoke.
  for (Worker& worker : workers) worker.thread.join();
  RyIpcCloseServer(server);
  state.Log("stopped");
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
  command->add_option("--pipe", serve.pipe, "Pipe name (served at \\\\.\\pipe\\NAME)")->required();
  command
      ->add_option("--handler", a->handler,
                   "What each request gets: echo, upper (upper-cased text) or status")
      ->check(CLI::IsMember({"echo", "upper", "status"}))
      ->capture_default_str();
  command->add_option("--status", a->status, "Status the 'status' handler replies with (decimal or 0x hex)")
      ->check(CheckNumber);
  command->add_option("--delay", serve.delayMs, "Milliseconds to wait before each reply");
  a->key = std::make_unique<KeyOptions>(
      *command,
      "Privacy key set on every connection: 32 hex digits (visible in the process list; see "
      "--key-file)");
  command->add_option("--sddl", serve.sddl, "Security descriptor (SDDL) that the access check of requests uses");
  command->add_flag("--allow-network", serve.allowNetwork, "Admit clients from other machines");
  command->add_flag("--allow-anonymous", serve.allowAnonymous, "Admit anonymous logons");
  command
      ->add_option("--require-access", a->requireAccess,
                   "Refuse (status 5) every request whose code lacks these access bits: read, "
                   "write or read,write")
      ->check(CheckAccess);
  command->add_flag("--verbose,-v", serve.verbose, "One line per connection and per call");
  command->add_option("--stop-event", serve.stopEvent, "Named event that stops the server like Ctrl+C");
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
