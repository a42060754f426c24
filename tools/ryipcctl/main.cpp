// main.cpp — ryipcctl: serve, call and measure ryipc from the command line.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "CLI/CLI.hpp"
#include "commands.h"
#include "console.h"
#include "ryipc.h"

namespace ryipcctl {
namespace {

// Validators that turn a bad value into a clear message (and exit code 2).
std::string CheckKey(const std::string& text) {
  return ParseKey(text) ? "" : "a key is 32 hex digits (16 bytes)";
}
std::string CheckNumber(const std::string& text) {
  return ParseNumber(text) ? "" : "expected a number, decimal or 0x hex";
}
std::string CheckAccess(const std::string& text) {
  DWORD bits = 0;
  return ParseAccess(text, bits) ? "" : "expected read, write or read,write";
}

// KeyFromFile reads a key written as 32 hex digits (surrounding white
// space allowed) from a file, which unlike --key keeps it out of the
// process list.
std::optional<Bytes> KeyFromFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  in >> text;
  return ParseKey(text);
}

Bytes ReadAll(FILE* file) {
  Bytes bytes;
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

}  // namespace

bool ParseAccess(const std::string& text, DWORD& bits) {
  if (text == "read") {
    bits = RYIPC_CODE_ACCESS_READ;
  } else if (text == "write") {
    bits = RYIPC_CODE_ACCESS_WRITE;
  } else if (text == "read,write" || text == "write,read") {
    bits = RYIPC_CODE_ACCESS_READ | RYIPC_CODE_ACCESS_WRITE;
  } else {
    return false;
  }
  return true;
}

}  // namespace ryipcctl

int main(int argc, char** argv) {
  using namespace ryipcctl;
  CLI::App app{"ryipcctl — serve, call and measure ryipc named-pipe servers"};
  app.require_subcommand(1);
  app.footer("Exit codes: 0 success, 1 the operation failed, 2 bad arguments.");
  app.set_version_flag("--version", "ryipcctl " + std::to_string(RYIPC_VERSION_MAJOR) + "." +
                                        std::to_string(RYIPC_VERSION_MINOR) + "." + std::to_string(RYIPC_VERSION_PATCH));

  // ---- serve
  ServeOptions serve;
  std::string handler = "echo", statusText = "0", serveKey, requireAccess;
  CLI::App* serveCmd = app.add_subcommand("serve", "Run a server until Ctrl+C");
  serveCmd->add_option("--pipe", serve.pipe, "Pipe name (served at \\\\.\\pipe\\NAME)")->required();
  serveCmd->add_option("--handler", handler, "What each request gets: echo, upper (upper-cased text) or status")
      ->check(CLI::IsMember({"echo", "upper", "status"}))
      ->capture_default_str();
  serveCmd->add_option("--status", statusText, "Status the 'status' handler replies with (decimal or 0x hex)")
      ->check(CheckNumber);
  serveCmd->add_option("--delay", serve.delayMs, "Milliseconds to wait before each reply");
  auto* serveKeyOption = serveCmd->add_option("--key", serveKey, "Privacy key set on every connection: 32 hex digits (visible in the process list; see --key-file)")->check(CheckKey);
  std::string serveKeyFile;
  serveCmd->add_option("--key-file", serveKeyFile, "Read the privacy key (32 hex digits) from a file")
      ->check(CLI::ExistingFile)->excludes(serveKeyOption);
  serveCmd->add_option("--sddl", serve.sddl, "Security descriptor (SDDL) that the access check of requests uses");
  serveCmd->add_flag("--allow-network", serve.allowNetwork, "Admit clients from other machines");
  serveCmd->add_flag("--allow-anonymous", serve.allowAnonymous, "Admit anonymous logons");
  serveCmd->add_option("--require-access", requireAccess,
                       "Refuse (status 5) every request whose code lacks these access bits: read, write or read,write")
      ->check(CheckAccess);
  serveCmd->add_flag("--verbose,-v", serve.verbose, "One line per connection and per call");
  serveCmd->add_option("--stop-event", serve.stopEvent, "Named event that stops the server like Ctrl+C");

  // ---- call
  CallOptions call;
  std::string codeText = "1", dataText, hexText, filePath, callKey, accessText;
  CLI::App* callCmd = app.add_subcommand("call", "Make one call and print the reply");
  callCmd->add_option("--pipe", call.pipe, "Pipe name")->required();
  callCmd->add_option("--server", call.server, "Machine the server runs on (default: this one)");
  callCmd->add_option("--code", codeText, "Request code, decimal or 0x hex")->check(CheckNumber)->capture_default_str();
  auto* data = callCmd->add_option("--data", dataText, "Request as text");
  auto* hex = callCmd->add_option("--hex", hexText, "Request as hex digits");
  auto* file = callCmd->add_option("--file", filePath, "Request from a file")->check(CLI::ExistingFile);
  data->excludes(hex)->excludes(file);
  hex->excludes(file);
  callCmd->add_option("--reply-capacity", call.replyCapacity, "Reply buffer size, 0 to 65536")
      ->check(CLI::Range(0u, 65536u))->capture_default_str();
  auto* callKeyOption = callCmd->add_option("--key", callKey, "Privacy key: 32 hex digits (visible in the process list; see --key-file)")->check(CheckKey);
  std::string callKeyFile;
  callCmd->add_option("--key-file", callKeyFile, "Read the privacy key (32 hex digits) from a file")
      ->check(CLI::ExistingFile)->excludes(callKeyOption);
  callCmd->add_option("--timeout", call.timeoutMs, "Milliseconds to wait while the server is busy")->capture_default_str();
  callCmd->add_flag("--separate", call.separate, "Ask for separate request and reply buffers in the server");
  callCmd->add_option("--access", accessText, "Access the server must grant: read, write or read,write")->check(CheckAccess);
  callCmd->add_flag("--raw", call.raw, "Write the reply's bytes to standard output as they are");
  callCmd->add_option("--cancel-after", call.cancelAfterMs, "Cancel the call after this many milliseconds");
  callCmd->footer("Without --data, --hex or --file the request is read from standard input, unless that is a console (then it is empty).");

  // ---- bench
  BenchOptions bench;
  std::string benchKey;
  CLI::App* benchCmd = app.add_subcommand("bench", "Measure round trips against a plain named-pipe ping-pong");
  benchCmd->footer("Beside ryipc (and, with --key, ryipc encrypted) it measures a plain overlapped pipe ping-pong without framing, "
                   "and a pipe that makes the same system calls as ryipc's call protocol (an event per call, a header and a payload "
                   "each way), the floor under any implementation of it.");
  benchCmd->add_option("--size", bench.sizes, "Payload size(s) in bytes, e.g. --size 0,1024,65536")
      ->delimiter(',')->check(CLI::Range(0u, 65536u));
  benchCmd->add_option("--calls", bench.calls, "Round trips per size and implementation")
      ->check(CLI::Range(1u, 100000000u))->capture_default_str();
  benchCmd->add_option("--key", benchKey, "Also measure ryipc with its payloads encrypted under this key (32 hex digits)")->check(CheckKey);
  benchCmd->add_option("--connections", bench.connections, "Client connections, each on its own thread")
      ->check(CLI::Range(1u, 64u))->capture_default_str();
  benchCmd->add_flag("--processes", bench.processes, "Run the servers in a second process instead of threads");
  benchCmd->add_flag("--json", bench.json, "Write the figures as JSON");

  // ---- the server half of `bench --processes`, and the demo
  BenchPeerOptions peer;
  std::string peerKey;
  CLI::App* peerCmd = app.add_subcommand("bench-peer", "")->group("");  // hidden
  peerCmd->add_option("--pipe", peer.pipe)->required();
  peerCmd->add_option("--kind", peer.kind)->check(CLI::IsMember({"ryipc", "plain", "same-calls"}))->required();
  peerCmd->add_option("--size", peer.size);
  peerCmd->add_option("--key", peerKey)->check(CheckKey);
  peerCmd->add_option("--connections", peer.connections);
  peerCmd->add_option("--ready-event", peer.readyEvent)->required();
  CLI::App* demoCmd = app.add_subcommand("demo", "Show the library at work: servers in a second process, calls from this one");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  if (serveCmd->parsed()) {
    serve.handler = handler == "upper" ? Handler::kUpper : handler == "status" ? Handler::kStatus : Handler::kEcho;
    serve.status = *ParseNumber(statusText);
    if (!serveKey.empty()) serve.key = *ParseKey(serveKey);
    if (!serveKeyFile.empty()) {
      const auto key = KeyFromFile(serveKeyFile);
      if (!key) {
        std::fprintf(stderr, "--key-file: %s does not hold 32 hex digits\n", serveKeyFile.c_str());
        return kExitUsage;
      }
      serve.key = *key;
    }
    if (!requireAccess.empty()) ParseAccess(requireAccess, serve.requiredAccess);
    return Serve(serve);
  }
  if (callCmd->parsed()) {
    call.code = *ParseNumber(codeText);
    if (!callKey.empty()) call.key = *ParseKey(callKey);
    if (!callKeyFile.empty()) {
      const auto key = KeyFromFile(callKeyFile);
      if (!key) {
        std::fprintf(stderr, "--key-file: %s does not hold 32 hex digits\n", callKeyFile.c_str());
        return kExitUsage;
      }
      call.key = *key;
    }
    if (!accessText.empty()) ParseAccess(accessText, call.access);
    if (*data) {
      call.request.assign(dataText.begin(), dataText.end());
    } else if (*hex) {
      const auto bytes = ParseHex(hexText);
      if (!bytes) {
        std::fprintf(stderr, "--hex: not hex digits: %s\n", hexText.c_str());
        return kExitUsage;
      }
      call.request = *bytes;
    } else if (*file) {
      std::ifstream in(filePath, std::ios::binary);
      call.request.assign(std::istreambuf_iterator<char>(in), {});
    } else if (!IsConsole(STD_INPUT_HANDLE)) {
      ::_setmode(::_fileno(stdin), _O_BINARY);
      call.request = ReadAll(stdin);
    }
    if (call.request.size() > RYIPC_MAX_PAYLOAD) {
      std::fprintf(stderr, "the request has %zu bytes; at most %u fit in one call\n",
                   call.request.size(), RYIPC_MAX_PAYLOAD);
      return kExitUsage;
    }
    return Call(call);
  }
  if (benchCmd->parsed()) {
    if (!benchKey.empty()) bench.key = *ParseKey(benchKey);
    return Bench(bench);
  }
  if (peerCmd->parsed()) {
    if (!peerKey.empty()) peer.key = *ParseKey(peerKey);
    return BenchPeer(peer);
  }
  if (demoCmd->parsed()) return Demo();
  return kExitUsage;
}
