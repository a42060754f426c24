// serve_process.h — a `ryipcctl serve` process for the tool's tests,
// stopped through its named stop event.
#ifndef RYIPC_TESTS_TOOL_SERVE_PROCESS_H_
#define RYIPC_TESTS_TOOL_SERVE_PROCESS_H_

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "support/pipe_names.h"
#include "support/program.h"
#include "unique_handle.h"

namespace tooltest {

// The server creates its stop event itself (it refuses one that exists),
// so the test opens it once the server is serving.
class ServeProcess {
 public:
  ServeProcess(const std::wstring& pipe, std::vector<std::wstring> extra)
      : stopName_(testsupport::EventName(pipe, L"stop")) {
    std::vector<std::wstring> args = {L"serve", L"--pipe", pipe, L"--stop-event", stopName_};
    args.insert(args.end(), extra.begin(), extra.end());
    program_ = std::make_unique<testsupport::Program>(L"ryipcctl.exe", args);
  }
  bool WaitUntilServing() { return program_->WaitForOutput("serving"); }
  // Stop ends the server as Ctrl+C would and returns its exit code (-1
  // when it has not ended within the tests' action time-out).
  int Stop() {
    if (!stop_.IsValid() && WaitUntilServing()) {
      stop_.Reset(::OpenEventW(EVENT_MODIFY_STATE, FALSE, stopName_.c_str()));
    }
    ::SetEvent(stop_.Get());
    return program_->WaitForExit();
  }
  testsupport::Program& program() { return *program_; }

 private:
  std::wstring stopName_;
  ryipc::UniqueHandle stop_;
  std::unique_ptr<testsupport::Program> program_;
};

}  // namespace tooltest

#endif  // RYIPC_TESTS_TOOL_SERVE_PROCESS_H_
