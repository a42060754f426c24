// program.h — running the project's programs (ryipcctl, the examples) as
// child processes with their output captured.
#ifndef RYIPC_TESTS_SUPPORT_PROGRAM_H_
#define RYIPC_TESTS_SUPPORT_PROGRAM_H_

#include <string>
#include <vector>

#include "support/child_process.h"

namespace testsupport {

// Program is a running program built beside the test program, its standard
// streams captured.
class Program : public ChildProcess {
 public:
  // Starts `exeName` with `args`; `input` is written to its standard input,
  // which is then closed.
  Program(const std::wstring& exeName, const std::vector<std::wstring>& args,
          const std::string& input = "")
      : ChildProcess(ProgramPath(exeName), args, Streams::kCaptured, input) {}
};

// RunProgram runs a program to its end and returns its exit code, with its
// output in `out` and `err`.
int RunProgram(const std::wstring& exeName, const std::vector<std::wstring>& args,
               std::string* out = nullptr, std::string* err = nullptr,
               const std::string& input = "");

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_PROGRAM_H_
