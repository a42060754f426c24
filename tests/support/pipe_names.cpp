// pipe_names.cpp — see pipe_names.h.
#include "support/pipe_names.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

namespace testsupport {
namespace {

// Builds names from the process id, the running test and a process-wide counter, then derives pipe
// paths and event names from them. The atomic counter keeps names apart even when threads of one
// test ask at once.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

std::wstring UniquePipeName() {
  static std::atomic<unsigned> counter{0};
  std::wstringstream name;
  name << L"ryipc-test." << ::GetCurrentProcessId();
  // Null while no test is running, as in a peer process; the name is then just prefix, process id
  // and counter.
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name << L'.' << Widen(test->test_suite_name()) << L'.' << Widen(test->name());
  }
  name << L'.' << counter++;
  std::wstring result = name.str();
  for (wchar_t& ch : result) {
    // Suite "All/Pipe" becomes "All_Pipe".
    if (ch == L'/') ch = L'_';  // parameterised test names
  }
  return result;
}

std::string UniquePipeNameA() {
  const std::wstring wide = UniquePipeName();
  return std::string(wide.begin(), wide.end());  // the name is ASCII
}

std::wstring PipePath(const std::wstring& name) { return L"\\\\.\\pipe\\" + name; }
std::string PipePath(const std::string& name) { return "\\\\.\\pipe\\" + name; }

std::wstring EventName(const std::wstring& pipeName, const wchar_t* purpose) {
  return L"Local\\" + pipeName + L"." + purpose;
}

}  // namespace testsupport
