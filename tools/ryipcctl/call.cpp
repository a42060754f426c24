// call.cpp — `ryipcctl call`: one request and its reply.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "commands.h"
#include "console.h"
#include "files.h"
#include "ryipc.h"

namespace ryipcctl {
namespace {

// Turns the options of one `call` command into a request, sends it and prints the reply.
// AddCallCommand binds a shared CallArguments to the parser; after parsing, the returned callback
// passes it to Run, which picks the request's source and completes the CallOptions, and Call does
// the connecting, calling and printing. Run's checks all come before Call opens a connection.
// Ctrl+C and the --cancel-after timer work through one shared event, which is handed to RyIpcCall.
struct CallOptions {
  std::string pipe;
  std::string server;  // empty: this machine
  DWORD code = 1;
  Bytes request;
  DWORD replyCapacity = 65536;
  Bytes key;
  DWORD timeoutMs = 5000;
  bool separate = false;
  DWORD access = 0;  // RYIPC_CODE_ACCESS_ bits to set in the code
  bool raw = false;
  DWORD cancelAfterMs = 0;  // 0: only Ctrl+C cancels
};

// Reads in blocks until fread returns 0, because redirected input may be a pipe whose size cannot
// be asked for in advance. Run applies the size limit afterwards.
Bytes ReadAll(FILE* file) {
  Bytes bytes;
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

int Call(const CallOptions& options) {
  const HANDLE cancel = InterruptEvent();
  const std::wstring pipe = Widen(options.pipe);
  const std::wstring server = Widen(options.server);
  const ClientHandle client = RyIpcConnectEx(options.server.empty() ? nullptr : server.c_str(),
                                             pipe.c_str(), options.timeoutMs);
  if (client == 0) {
    std::fprintf(stderr, "ryipcctl: cannot connect to %s: %s\n", options.pipe.c_str(),
                 DescribeError(::GetLastError()).c_str());
    return kExitFailed;
  }
  if (!options.key.empty() && !RyIpcSetClientPrivacy(client, options.key.data())) {
    std::fprintf(stderr, "ryipcctl: cannot set the key: %s\n",
                 DescribeError(::GetLastError()).c_str());
    RyIpcCloseClient(client);
    return kExitFailed;
  }

  // --cancel-after plays the user who gives up waiting.
  std::thread canceller;
  if (options.cancelAfterMs != 0) {
    // Waits on the same event it may set, so Ctrl+C or the end of the call wakes it early and only
    // a full time-out makes it cancel. It borrows locals by reference and must be joined before
    // Call returns.
    canceller = std::thread([&] {
      if (::WaitForSingleObject(cancel, options.cancelAfterMs) == WAIT_TIMEOUT) ::SetEvent(cancel);
    });
  }
  const DWORD code =
      options.code | options.access | (options.separate ? RYIPC_CODE_SEPARATE_BUFFERS : 0);
  // With a capacity of 0 the vector is empty and the call gets a null buffer of size 0.
  Bytes reply(options.replyCapacity);
  DWORD replySize = 0;
  const BOOL ok =
      RyIpcCall(client, code, options.request.empty() ? nullptr : options.request.data(),
                static_cast<DWORD>(options.request.size()), reply.empty() ? nullptr : reply.data(),
                options.replyCapacity, &replySize, cancel);
  // Taken at once: SetEvent, the join and the close below may each overwrite the last error.
  const DWORD error = ::GetLastError();
  // Joinable only when --cancel-after was given. Destroying a std::thread that is still joinable
  // would terminate the program.
  if (canceller.joinable()) {
    ::SetEvent(cancel);  // ends the canceller's wait
    canceller.join();
  }
  RyIpcCloseClient(client);
  if (!ok) {
    std::fprintf(stderr, "ryipcctl: call failed: error %s\n", DescribeError(error).c_str());
    return kExitFailed;
  }

  // Cuts the buffer from its capacity to the bytes received: a 5-byte reply in a 65536-byte buffer
  // leaves 5 to print.
  reply.resize(replySize);
  // In text mode the C runtime would write each '\n' as "\r\n" and so change the reply's bytes.
  if (options.raw) {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    std::fwrite(reply.data(), 1, reply.size(), stdout);
  } else if (IsPrintable(reply)) {
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    if (!reply.empty() && reply.back() != '\n') std::fputc('\n', stdout);
  } else {
    std::fputs(HexDump(reply).c_str(), stdout);
  }
  std::fflush(stdout);
  return kExitOk;
}

// The options as given, before they are checked against each other and
// turned into CallOptions.
struct CallArguments {
  CallOptions options;
  std::string code = "1", data, hex, file, access;
  // An Option converts to true when it was given on the command line, so these pointers tell an
  // option that was left out from one whose value is empty.
  CLI::Option* dataOption = nullptr;
  CLI::Option* hexOption = nullptr;
  CLI::Option* fileOption = nullptr;
  // Created late, because KeyOptions registers itself on a subcommand that does not exist yet when
  // this struct is made.
  std::unique_ptr<KeyOptions> key;
};

int Run(CallArguments& a) {
  CallOptions& call = a.options;
  // The dereference relies on CheckNumber having turned away bad text during parsing; the default
  // "1" is a plain number.
  call.code = *ParseNumber(a.code);
  const bool fromInput =
      !*a.dataOption && !*a.hexOption && !*a.fileOption && !IsConsole(STD_INPUT_HANDLE);
  // Refused before anything is read: which bytes were the key's line and
  // which the request's would be a guess.
  if (fromInput && a.key->FromStandardInput()) {
    std::fprintf(stderr,
                 "ryipcctl: --key-file - reads the key from standard input, and so would the "
                 "request: give the request with --data, --hex or --file, or the key in a file\n");
    return kExitUsage;
  }
  if (!a.key->Resolve(call.key)) return kExitUsage;
  if (!a.access.empty()) ParseAccess(a.access, call.access);
  if (*a.dataOption) {
    call.request.assign(a.data.begin(), a.data.end());
  } else if (*a.hexOption) {
    call.request = *ParseHex(a.hex);  // checked as it was read
  } else if (*a.fileOption) {
    const std::optional<Bytes> file = ReadWholeFile(a.file);
    if (!file) {
      std::fprintf(stderr, "ryipcctl: cannot read %s: %s\n", a.file.c_str(),
                   DescribeError(::GetLastError()).c_str());
      return kExitFailed;
    }
    call.request = *file;
  } else if (fromInput) {
    call.request = ReadAll(stdin);
  }
  // The limit also keeps the narrowing of the size to DWORD in Call lossless. A request of exactly
  // RYIPC_MAX_PAYLOAD bytes passes.
  if (call.request.size() > RYIPC_MAX_PAYLOAD) {
    std::fprintf(stderr, "the request has %zu bytes; at most %u fit in one call\n",
                 call.request.size(), RYIPC_MAX_PAYLOAD);
    return kExitUsage;
  }
  return Call(call);
}

}  // namespace

Command AddCallCommand(CLI::App& app) {
  // The parser keeps references to these fields and writes to them after this function has
  // returned, so the object lives on the heap and the callback's copy of the pointer keeps it
  // alive.
  auto a = std::make_shared<CallArguments>();
  CallOptions& call = a->options;
  CLI::App* command = app.add_subcommand("call", "Make one call and print the reply");
  command->add_option("--pipe", call.pipe, "Pipe name")->required()->check(CheckPipeName);
  command->add_option("--server", call.server, "Machine the server runs on (default: this one)")
      ->check(CheckServerName);
  command->add_option("--code", a->code, "Request code, decimal or 0x hex")
      ->check(CheckNumber)
      ->capture_default_str();
  a->dataOption = command->add_option("--data", a->data, "Request as text");
  a->hexOption = command->add_option("--hex", a->hex, "Request as hex digits")->check(CheckHex);
  a->fileOption = command->add_option("--file", a->file, "Request from a file")
                      ->check(CLI::Validator(CheckExistingFile, "FILE"));
  // An exclusion works in both directions, so these two statements cover all three pairs and at
  // most one request source reaches Run.
  a->dataOption->excludes(a->hexOption)->excludes(a->fileOption);
  a->hexOption->excludes(a->fileOption);
  command->add_option("--reply-capacity", call.replyCapacity, "Reply buffer size, 0 to 65536")
      ->check(CLI::Range(0u, 65536u))
      ->capture_default_str();
  a->key = std::make_unique<KeyOptions>(
      *command, "Privacy key: 32 hex digits (visible in the process list; see --key-file)");
  command->add_option("--timeout", call.timeoutMs, "Milliseconds to wait while the server is busy")
      ->capture_default_str();
  command->add_flag("--separate", call.separate,
                    "Ask for separate request and reply buffers in the server");
  command
      ->add_option("--access", a->access, "Access the server must grant: read, write or read,write")
      ->check(CheckAccess);
  command->add_flag("--raw", call.raw, "Write the reply's bytes to standard output as they are");
  command->add_option("--cancel-after", call.cancelAfterMs,
                      "Cancel the call after this many milliseconds");
  command->footer(
      "Without --data, --hex or --file the request is read from standard input, unless that is a "
      "console (then it is empty); --key-file - is then refused, since the key would come from "
      "the same stream.");
  return {command, [a] { return Run(*a); }};
}

}  // namespace ryipcctl
