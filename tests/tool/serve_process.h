// serve_process.h — a `ryipcctl serve` process for the tool's tests,
// stopped through its named stop event.
#ifndef RYIPC_TESTS_TOOL_SERVE_PROCESS_H_
#define RYIPC_TESTS_TOOL_SERVE_PROCESS_H_

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "support/events.h"
#include "support/pipe_names.h"
#include "support/program.h"

namespace tooltest {

class ServeProcess {
 public:
  ServeProcess(const std::wstring& pipe, std::vector<std::wstring> extra)
      : stopName_(testsupport::EventName(pipe, L"stop")), stop_(stopName_) {
    std::vector<std::wstring> args = {L"serve", L"--pipe", pipe, L"--stop-event", stopName_};
    args.insert(args.end(), extra.begin(), extra.end());
    program_ = std::make_unique<testsupport::Program>(L"ryipcctl.exe", args);
  }
  bool WaitUntilServing() { return program_->WaitForOutput("serving"); }
  // Stop ends the server as Ctrl+C would and returns its exit code (-1
  // when it has not ended within the tests' action time-out).
  int Stop() {
    ::SetEvent(stop_.Get());
    return program_->WaitForExit();
  }
  testsupport::Program& program() { return *program_; }

 private:
  std::wstring stopName_;
  testsupport::ScopedEvent stop_;
  std::unique_ptr<testsupport::Program> program_;
};

}  // namespace tooltest

#endif  // RYIPC_TESTS_TOOL_SERVE_PROCESS_H_
