// program.cpp — see program.h.
#include "support/program.h"

namespace testsupport {

// Runs a child program to its exit, then copies its captured output to whichever of `out` and
// `err` is not null.
int RunProgram(const std::wstring& exeName, const std::vector<std::wstring>& args, std::string* out,
               std::string* err, const std::string& input) {
  Program program(exeName, args, input);
  const int code = program.WaitForExit();
  if (out != nullptr) *out = program.Output();
  if (err != nullptr) *err = program.Errors();
  return code;
}

}  // namespace testsupport
