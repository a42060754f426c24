// test_support.cpp — see test_support.h.
#include "support/test_support.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <utility>

namespace testsupport {
namespace {

// A function-local map is built on first use, so it is ready when RegisterPeer runs from static
// initialisers in other source files.
std::map<std::string, PeerMain>& Peers() {
  static std::map<std::string, PeerMain> peers;
  return peers;
}

// Converts char by char, which is right for ASCII text only.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring QuoteArgument(const std::wstring& arg) {
  // An empty argument still needs quotes, or it would vanish from the command line and shift those
  // after it.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t ch : arg) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote, where CommandLineToArgvW halves them. One
    // backslash before a quote therefore becomes three, while the one in C:\x y stays single.
    quoted.append(ch == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += ch;
  }
  // Trailing backslashes are doubled so that the last one does not escape the closing quote.
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

std::wstring UniquePipeName() {
  static std::atomic<unsigned> counter{0};
  std::wstringstream name;
  name << L"ryipc-test." << ::GetCurrentProcessId();
  // Null outside a running test, as in a peer; the process id and the counter then keep the name
  // unique.
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name << L'.' << Widen(test->test_suite_name()) << L'.' << Widen(test->name());
  }
  name << L'.' << counter++;
  std::wstring result = name.str();
  for (wchar_t& ch : result) {
    if (ch == L'/') ch = L'_';  // parameterised test names
  }
  return result;
}

std::string UniquePipeNameA() {
  const std::wstring wide = UniquePipeName();
  return std::string(wide.begin(), wide.end());  // the name is ASCII
}

void PrintTo(const Bytes& bytes, std::ostream* out) {
  static const char kDigits[] = "0123456789abcdef";
  *out << bytes.value.size() << " bytes [";
  for (std::size_t i = 0; i < bytes.value.size(); ++i) {
    if (i != 0) *out << ' ';
    // Exactly 64 bytes print in full; from 65 on, the rest becomes an ellipsis, while the size
    // printed first is still the true one.
    if (i == 64) {
      *out << "...";
      break;
    }
    *out << kDigits[bytes.value[i] >> 4] << kDigits[bytes.value[i] & 15];
  }
  *out << ']';
}

Bytes FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  // Holds the first digit of a pair, or -1 when none is pending. Spaces leave it alone, so "0 1"
  // decodes to the single byte 0x01.
  int high = -1;
  for (const char ch : hex) {
    if (ch == ' ') continue;
    const int digit = (ch >= '0' && ch <= '9')   ? ch - '0'
                      : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                      : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                 : -1;
    if (digit < 0) throw std::invalid_argument("not a hex digit in " + hex);
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in " + hex);
  return Bytes(std::move(bytes));
}

int CountOpenHandles() {
  int count = 0;
  for (std::uintptr_t value = 4; value <= 0x10000; value += 4) {
    DWORD flags = 0;
    // Only the call's success matters, as it fails for a value that is not an open handle; the
    // flags are ignored.
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

// The constant result lets RYIPC_PEER_MAIN initialise a static bool with this call, which
// registers the peer before main looks it up. A repeated name replaces the earlier function.
bool RegisterPeer(const char* name, PeerMain main) {
  Peers()[name] = main;
  return true;
}

// The source is left null, so its destructor does nothing and the handle is closed once.
Peer::Peer(Peer&& other) noexcept : process_(std::exchange(other.process_, nullptr)) {}

Peer& Peer::operator=(Peer&& other) noexcept {
  if (this != &other) {
    this->~Peer();
    process_ = std::exchange(other.process_, nullptr);
  }
  return *this;
}

Peer::~Peer() {
  if (process_ == nullptr) return;
  // Termination is asynchronous, so the destructor waits, within a bound, for the child to end
  // before it closes the handle.
  if (IsRunning()) {
    ::TerminateProcess(process_, 99);
    ::WaitForSingleObject(process_, kActionTimeoutMs);
  }
  ::CloseHandle(process_);
}

bool Peer::IsRunning() const {
  // A process handle becomes signalled at exit, so a zero wait that times out means the child
  // still runs.
  return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

int Peer::WaitForExit(DWORD timeoutMs) {
  if (process_ == nullptr) return -1;
  // A failed wait is treated like a timeout. The handle stays open here in either case and is
  // closed by the destructor.
  if (::WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_, 99);
    ::WaitForSingleObject(process_, kActionTimeoutMs);
    return -1;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

Peer SpawnPeer(const std::string& name, const std::vector<std::wstring>& args) {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  EXPECT_GT(length, 0u);
  // The switch comes straight after the program path because RunTestsOrPeer looks for it only
  // there. The name is not quoted, so it must hold no spaces; names from RYIPC_PEER_MAIN are
  // identifiers.
  std::wstring commandLine = QuoteArgument(path) + L" --peer=" + Widen(name);
  for (const std::wstring& arg : args) commandLine += L" " + QuoteArgument(arg);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  Peer peer;
  // CreateProcessW may write to its command line, hence the mutable buffer. FALSE means the child
  // inherits no handles, so shared events are opened by name.
  if (!::CreateProcessW(path, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    ADD_FAILURE() << "CreateProcessW failed with " << ::GetLastError();
    // The empty Peer lets the caller carry on: IsRunning gives false and WaitForExit -1.
    return peer;
  }
  ::CloseHandle(info.hThread);
  peer.process_ = info.hProcess;
  return peer;
}

int RunPeer(const std::string& name, const std::vector<std::wstring>& args, DWORD timeoutMs) {
  // The temporary Peer lives until the wait has returned, then closes its handle.
  return SpawnPeer(name, args).WaitForExit(timeoutMs);
}

void PeerCheckFailed(const char* file, int line, const char* expression) {
  std::fprintf(stderr, "%s(%d): peer check failed: %s\n", file, line, expression);
  std::fflush(stderr);
}

std::wstring EventName(const std::wstring& pipeName, const wchar_t* purpose) {
  return L"Local\\" + pipeName + L"." + purpose;
}

int RunTestsOrPeer(int argc, char** argv) {
  int wideCount = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (wide != nullptr && wideCount >= 2 && std::wstring(wide[1]).rfind(L"--peer=", 0) == 0) {
    const std::wstring wideName = std::wstring(wide[1]).substr(7);
    const std::string name(wideName.begin(), wideName.end());
    // Copied before LocalFree, which releases the strings along with the array.
    const std::vector<std::wstring> args(wide + 2, wide + wideCount);
    ::LocalFree(wide);
    const auto found = Peers().find(name);
    if (found == Peers().end()) {
      std::fprintf(stderr, "no peer named %s\n", name.c_str());
      return 98;
    }
    const int code = found->second(args);
    // Both streams are flushed so that the peer's output is out before its exit code is returned.
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
  }
  if (wide != nullptr) ::LocalFree(wide);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace testsupport
