// program.h — running the project's programs (ryipcctl, the examples) as
// child processes with their output captured.
#ifndef RYIPC_TESTS_SUPPORT_PROGRAM_H_
#define RYIPC_TESTS_SUPPORT_PROGRAM_H_

#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

// ProgramPath returns the path of a program built beside the test program.
std::wstring ProgramPath(const std::wstring& exeName);

// Program is a running child whose standard output and error are captured.
class Program {
 public:
  // Starts `exeName` (beside the test program) with `args`; `input` is
  // written to its standard input, which is then closed.
  Program(const std::wstring& exeName, const std::vector<std::wstring>& args,
          const std::string& input = "");
  ~Program();  // kills a child still running
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return process_ != nullptr; }
  DWORD Id() const;
  // WaitForExit returns the exit code, or -1 after `timeoutMs` (then kills).
  int WaitForExit(DWORD timeoutMs = kActionTimeoutMs);
  // WaitForOutput waits until standard output contains `text`.
  bool WaitForOutput(const std::string& text, DWORD timeoutMs = kActionTimeoutMs);
  // Output and Errors are complete once the child has exited.
  std::string Output() const;
  std::string Errors() const;

 private:
  struct Capture;
  HANDLE process_ = nullptr;
  std::unique_ptr<Capture> out_, err_;
};

// RunProgram runs a program to its end and returns its exit code, with its
// output in `out` and `err`.
int RunProgram(const std::wstring& exeName, const std::vector<std::wstring>& args,
               std::string* out = nullptr, std::string* err = nullptr,
               const std::string& input = "");

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_PROGRAM_H_
