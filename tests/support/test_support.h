// test_support.h — helpers shared by the test programs: unique pipe names,
// byte buffers that print as hex, and child processes of the test program.
#ifndef RYIPC_TESTS_SUPPORT_TEST_SUPPORT_H_
#define RYIPC_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <windows.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// Every bounded wait of a test lasts at most this long.
constexpr DWORD kActionTimeoutMs = 20000;

// UniquePipeName returns a pipe name no other test (in this or any other
// process) uses: "ryipc-test.<pid>.<suite>.<test>.<counter>".
std::wstring UniquePipeName();
std::string UniquePipeNameA();

// Bytes is a byte string that gtest prints as hex.
struct Bytes {
  Bytes() = default;
  Bytes(const void* data, std::size_t size)
      : value(static_cast<const std::uint8_t*>(data),
              static_cast<const std::uint8_t*>(data) + size) {}
  explicit Bytes(std::vector<std::uint8_t> bytes) : value(std::move(bytes)) {}
  bool operator==(const Bytes& other) const { return value == other.value; }
  bool operator!=(const Bytes& other) const { return value != other.value; }
  std::vector<std::uint8_t> value;
};
void PrintTo(const Bytes& bytes, std::ostream* out);

// FromHex decodes "01 00 ff" or "0100ff" (spaces ignored).
Bytes FromHex(const std::string& hex);

// ScopedEvent owns a manual-reset event, unnamed unless a name is given.
class ScopedEvent {
 public:
  explicit ScopedEvent(const std::wstring& name = L"")
      : event_(::CreateEventW(nullptr, TRUE, FALSE, name.empty() ? nullptr : name.c_str())) {}
  ~ScopedEvent() {
    if (event_ != nullptr) ::CloseHandle(event_);
  }
  ScopedEvent(const ScopedEvent&) = delete;
  ScopedEvent& operator=(const ScopedEvent&) = delete;
  HANDLE Get() const { return event_; }
  bool IsSet() const { return ::WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE event_;
};

// CountOpenHandles returns how many handle values of this process are open,
// probing 4 to 0x10000 in steps of 4 with GetHandleInformation (Wine's
// GetProcessHandleCount is a stub).
int CountOpenHandles();

// ---- child processes --------------------------------------------------
//
// A test program re-launches itself as `program --peer=NAME ARGS...` to run
// a named peer function in a process of its own. RYIPC_PEER_MAIN(Name)
// defines such a function; it returns the process's exit code.

using PeerMain = int (*)(const std::vector<std::wstring>& args);
bool RegisterPeer(const char* name, PeerMain main);

#define RYIPC_PEER_MAIN(Name)                                                      \
  static int Name##PeerMain(const std::vector<std::wstring>& args);               \
  static const bool Name##PeerRegistered = ::testsupport::RegisterPeer(#Name, Name##PeerMain); \
  static int Name##PeerMain([[maybe_unused]] const std::vector<std::wstring>& args)

// Peer is a running child of the test program.
class Peer {
 public:
  Peer() = default;
  Peer(Peer&& other) noexcept;
  Peer& operator=(Peer&& other) noexcept;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer();  // kills a child that is still running

  bool IsRunning() const;
  // WaitForExit returns the child's exit code, or -1 if it has not ended
  // within `timeoutMs` (it is then killed).
  int WaitForExit(DWORD timeoutMs = kActionTimeoutMs);
  HANDLE Process() const { return process_; }

 private:
  friend Peer SpawnPeer(const std::string& name, const std::vector<std::wstring>& args);
  HANDLE process_ = nullptr;
};

// SpawnPeer starts the peer `name` of this program with `args`. The child
// shares the test's console output.
Peer SpawnPeer(const std::string& name, const std::vector<std::wstring>& args = {});

// RunPeer starts the peer and returns its exit code (-1: timed out).
int RunPeer(const std::string& name, const std::vector<std::wstring>& args = {},
            DWORD timeoutMs = kActionTimeoutMs);

// PeerCheck reports a failed check inside a peer; PEER_CHECK counts it into
// the local `failures`, which the peer returns.
void PeerCheckFailed(const char* file, int line, const char* expression);
#define PEER_CHECK(condition)                                                \
  do {                                                                       \
    if (!(condition)) {                                                      \
      ::testsupport::PeerCheckFailed(__FILE__, __LINE__, #condition);        \
      ++failures;                                                            \
    }                                                                        \
  } while (0)

// NamedEvent names an event that a test and its peer both open, derived
// from a pipe name so it is unique too.
std::wstring EventName(const std::wstring& pipeName, const wchar_t* purpose);

// RunTestsOrPeer is the test programs' main: it runs the peer named by
// --peer=NAME, or else every test.
int RunTestsOrPeer(int argc, char** argv);

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_TEST_SUPPORT_H_
