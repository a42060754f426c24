// command_line.cpp — see command_line.h.
#include "command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <memory>

#include "text.h"

namespace ryipcctl {
namespace {

// Splits the process's UTF-16 command line and converts each argument after the program's name;
// the array is one block that LocalFree must release, and a failed split yields no arguments.
struct LocalFreeDeleter {
  void operator()(wchar_t** block) const { ::LocalFree(block); }
};

}  // namespace

std::vector<std::string> CommandLineArguments() {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> argv(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < count; ++i) args.push_back(Narrow(argv.get()[i]));
  return args;
}

}  // namespace ryipcctl
