// child_process.h — starting a program as a child process of the test, with
// its arguments quoted the way Windows programs read them back.
#ifndef RYIPC_TESTS_SUPPORT_CHILD_PROCESS_H_
#define RYIPC_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "support/timeouts.h"
#include "unique_handle.h"

namespace testsupport {

// QuoteArgument writes `arg` so that CommandLineToArgvW and the C runtime
// read it back unchanged: quoted when empty or holding a space, tab or
// quote; a quote escaped as \"; backslashes doubled only where a quote
// follows them (an escaped quote or the closing one).
std::wstring QuoteArgument(const std::wstring& arg);

// ThisProgramPath is the path of the running test program; ProgramPath that
// of a program built beside it.
std::wstring ThisProgramPath();
std::wstring ProgramPath(const std::wstring& exeName);

// ChildProcess is a running child of the test. Its standard streams are the
// test's own, or captured: standard output and error drained into strings
// and `input` written to standard input, which is then closed.
class ChildProcess {
 public:
  enum class Streams { kShared, kCaptured };

  ChildProcess();
  ChildProcess(const std::wstring& path, const std::vector<std::wstring>& args,
               Streams streams = Streams::kShared, const std::string& input = "");
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills a child that is still running

  bool Started() const { return process_.IsValid(); }
  bool IsRunning() const;
  HANDLE Process() const { return process_.Get(); }
  DWORD Id() const;
  // WaitForExit returns the child's exit code, or -1 if it has not ended
  // within `timeoutMs` (it is then killed).
  int WaitForExit(DWORD timeoutMs = kActionTimeoutMs);
  // WaitForOutput waits until the captured standard output contains `text`.
  bool WaitForOutput(const std::string& text, DWORD timeoutMs = kActionTimeoutMs);
  // Output and Errors (captured streams only) are complete once the child
  // has exited.
  std::string Output() const;
  std::string Errors() const;

 private:
  struct Capture;
  void Kill();
  void FinishCaptures();

  ryipc::UniqueHandle process_;
  std::unique_ptr<Capture> out_, err_;
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_CHILD_PROCESS_H_
