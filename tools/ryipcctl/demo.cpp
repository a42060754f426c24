// demo.cpp — `ryipcctl demo`: servers run by `ryipcctl serve` in a second
// process, calls from this one, each outcome explained.
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "ryipc.h"
#include "self_process.h"
#include "unique_handle.h"

namespace ryipcctl {
namespace {

// Starts five `serve` child processes, makes eight calls that each show one outcome, and compares
// every result with the expected error code. Demo builds the ServerProcess objects, waits until
// each pipe exists, then passes each DemoCall result to Show, which prints it and counts
// mismatches in `failures`; that count decides the exit code. The children are stopped by the
// ServerProcess destructors, so this happens on the early return too.
const char kKey[] = "000102030405060708090a0b0c0d0e0f";
// Well formed but different from kKey, so it parses and the mismatch shows only once a request
// reaches the server.
const char kOtherKey[] = "f0e0d0c0b0a090807060504030201000";

// ServerProcess is one `ryipcctl serve` child, stopped through its named
// stop event. A key goes to it on its standard input.
class ServerProcess {
 public:
  // Launches the child without waiting for it. The key travels through standard input rather than
  // the command line, which other processes can see. A pipe named "p" gets the stop event
  // "Local\p.stop".
  ServerProcess(const std::string& pipe, const std::string& arguments, const char* key = nullptr)
      : pipe_(Widen(pipe)), stopName_(L"Local\\" + pipe_ + L".stop") {
    // The server makes the event (it refuses one that exists); this side
    // opens it once the server listens.
    std::wstring command =
        L"serve --pipe " + pipe_ + L" --stop-event " + stopName_ + L" " + Widen(arguments);
    std::optional<std::string> input;
    if (key != nullptr) {
      command += L" --key-file -";
      input = std::string(key) + "\n";
    }
    // The server's own output would interleave with the demo's.
    process_ = SpawnSelf(command, input, true);
  }
  // Tries the event again, since WaitUntilListening may have failed or never run for this server:
  // when one server does not start, Demo returns without waiting for those after it.
  ~ServerProcess() {
    OpenStop();
    if (stop_.IsValid()) {
      ::SetEvent(stop_.Get());
    } else if (process_.IsValid()) {
      ::TerminateProcess(process_.Get(), kExitFailed);  // it never listened
    }
    // The bound is longer than the 3000 ms the busy server's handler takes.
    process_.Wait(10000);
  }
  // WaitUntilListening waits until the pipe exists.
  bool WaitUntilListening() {
    const std::wstring path = L"\\\\.\\pipe\\" + pipe_;
    for (int i = 0; i < 200; ++i) {
      // WaitNamedPipeW fails at once with ERROR_FILE_NOT_FOUND while no such pipe exists. Any
      // other error, such as a time-out because all instances are busy, is taken to mean that it
      // does.
      if (::WaitNamedPipeW(path.c_str(), 50) || ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        // The server made its stop event before its pipe.
        OpenStop();
        return true;
      }
      // Paces the polling and notices a child that exits early. 200 rounds of 50 ms give a server
      // about 10 seconds to appear.
      if (!process_.IsValid() || process_.Wait(50)) return false;
    }
    return false;
  }
  DWORD ProcessId() const { return process_.IsValid() ? ::GetProcessId(process_.Get()) : 0; }
  const std::wstring& Pipe() const { return pipe_; }

 private:
  // Does nothing once the event is open, so both callers may use it freely. EVENT_MODIFY_STATE is
  // the right that SetEvent needs.
  void OpenStop() {
    if (!stop_.IsValid()) stop_.Reset(::OpenEventW(EVENT_MODIFY_STATE, FALSE, stopName_.c_str()));
  }

  // Must stay declared before stopName_: members are initialised in this order, and the stop
  // event's name is built from pipe_.
  std::wstring pipe_;
  std::wstring stopName_;
  ryipc::UniqueHandle stop_;
  SelfProcess process_;
};

// Outcome of one demo call.
struct Outcome {
  bool ok;
  // 0 when ok. A failed connect is reported here just like a failed call, so Show compares both
  // with the expected code.
  DWORD error;
  std::string reply;
};

// Opens a fresh connection for each call, so a key set for one call does not carry over to the
// next one to the same server.
Outcome DemoCall(const ServerProcess& server, const char* key, DWORD code, const std::string& text,
                 DWORD cancelAfterMs = 0) {
  const ClientHandle client = RyIpcConnectEx(nullptr, server.Pipe().c_str(), 5000);
  if (client == 0) return {false, ::GetLastError(), ""};
  if (key != nullptr) RyIpcSetClientPrivacy(client, ParseKey(key)->data());
  const ryipc::UniqueHandle cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread canceller;
  if (cancelAfterMs != 0) {
    // Sleeps for the full time even if the call ends sooner, and the join below waits for it. That
    // join also keeps the event handle open until SetEvent has run.
    canceller = std::thread([event = cancel.Get(), cancelAfterMs] {
      ::Sleep(cancelAfterMs);
      ::SetEvent(event);
    });
  }
  char reply[256];
  DWORD replySize = 0;
  const BOOL ok = RyIpcCall(client, code, text.data(), static_cast<DWORD>(text.size()), reply,
                            sizeof reply, &replySize, cancel.Get());
  const DWORD error = ok ? 0 : ::GetLastError();
  if (canceller.joinable()) canceller.join();
  RyIpcCloseClient(client);
  return {ok != FALSE, error, std::string(reply, replySize)};
}

int failures = 0;

// Show prints what happened against what was expected, and why.
void Show(const char* title, const Outcome& outcome, DWORD expectedError, const char* why) {
  // An expected failure counts as ok: with ERROR_CRC expected, a call that fails with 23 is marked
  // ok, while one that succeeds is marked "!!".
  const bool asExpected = outcome.ok ? expectedError == 0 : outcome.error == expectedError;
  if (!asExpected) ++failures;
  std::printf("%s %s\n", asExpected ? "  ok " : "  !! ", title);
  if (outcome.ok) {
    std::printf("       reply: \"%s\"\n", outcome.reply.c_str());
  } else {
    std::printf("       failed: %s\n", DescribeError(outcome.error).c_str());
  }
  std::printf("       why: %s\n", why);
}

int Demo() {
  // The process id keeps the names of two demos running at once apart: process 1234 gets
  // "ryipc-demo.1234.plain" and so on.
  const std::string id = std::to_string(::GetCurrentProcessId());
  std::printf("ryipc demo: starting five servers in a second process (ryipcctl serve)...\n");
  ServerProcess plain("ryipc-demo." + id + ".plain", "--handler upper");
  ServerProcess keyed("ryipc-demo." + id + ".keyed", "--handler upper", kKey);
  ServerProcess guarded("ryipc-demo." + id + ".guarded", "--require-access read");
  // The delay must stay well above the 500 ms after which the client cancels. If the handler
  // finished first, the call would fail with 1460 instead of ERROR_OPERATION_ABORTED and count as
  // a mismatch.
  ServerProcess busy("ryipc-demo." + id + ".busy", "--handler status --status 1460 --delay 3000");
  ServerProcess status("ryipc-demo." + id + ".status", "--handler status --status 0x20000007");
  // All five children are already starting by now, so their start-up times overlap instead of
  // adding up.
  for (ServerProcess* s : {&plain, &keyed, &guarded, &busy, &status}) {
    if (!s->WaitUntilListening()) {
      std::printf("a demo server did not start\n");
      return kExitFailed;
    }
  }
  std::printf("servers listening (process %lu); this client is process %lu\n\n", plain.ProcessId(),
              ::GetCurrentProcessId());

  Show("plain call: \"hello\" to an upper-casing server", DemoCall(plain, nullptr, 1, "hello"), 0,
       "header and payload crossed the pipe in clear; both CRC-32 checks passed");
  Show("encrypted call: both ends set the same key", DemoCall(keyed, kKey, 1, "secret"), 0,
       "request and reply payloads travelled AES-128-CFB encrypted; the CRC covers the plaintext");
  Show("a code without the access bit, to a server that requires read access",
       DemoCall(guarded, nullptr, 1, "x"), ERROR_ACCESS_DENIED,
       "the library checks access only when the code asks for it, and the client picks the code, "
       "so this server's handler refuses codes that lack RYIPC_CODE_ACCESS_READ itself");
  Show("the same call with RYIPC_CODE_ACCESS_READ in the code",
       DemoCall(guarded, nullptr, 1 | RYIPC_CODE_ACCESS_READ, "x"), 0,
       "the server impersonated this client and AccessCheck granted FILE_READ_DATA on its "
       "security descriptor before the handler ran");
  Show("mismatched keys", DemoCall(keyed, kOtherKey, 1, "secret"), ERROR_CRC,
       "the server decrypted with its own key and got other bytes, so the checksum over the "
       "plaintext failed and it answered with status 23 instead of calling its handler");
  Show("a key at the client only", DemoCall(plain, kKey, 1, "secret"), ERROR_NO_USER_SESSION_KEY,
       "the request arrived flagged as encrypted at a server end that holds no key");
  Show("a handler's own status", DemoCall(status, nullptr, 1, "anything"), 0x20000007,
       "whatever non-zero status the handler returns becomes the client's error code, with no "
       "payload");
  Show("a cancelled call: the handler takes 3 s, the client gives up after 0.5 s",
       DemoCall(busy, nullptr, 1, "wait", 500), ERROR_OPERATION_ABORTED,
       "the client's cancel event ended the wait for the reply; the pending read was cancelled "
       "and reaped before RyIpcCall returned");

  // Printed ahead of the stopping itself, which the destructors do as this function returns, last
  // server first.
  std::printf("\nstopping the servers (their stop event, as Ctrl+C would)\n");
  if (failures != 0) std::printf("%d outcome(s) differed from what was expected\n", failures);
  return failures == 0 ? kExitOk : kExitFailed;
}

}  // namespace

Command AddDemoCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "demo", "Show the library at work: servers in a second process, calls from this one");
  return {command, [] { return Demo(); }};
}

}  // namespace ryipcctl
