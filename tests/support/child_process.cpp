// child_process.cpp — see child_process.h.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>

namespace testsupport {
namespace {

// Pipe makes an anonymous pipe whose ends the caller then owns.
void Pipe(ryipc::UniqueHandle& read, ryipc::UniqueHandle& write, SECURITY_ATTRIBUTES& inherit) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ::CreatePipe(&readEnd, &writeEnd, &inherit, 0);
  read.Reset(readEnd);
  write.Reset(writeEnd);
}

// Start runs CreateProcessW. Under load Wine now and then loses a new
// process before it has started, and reports ERROR_INTERNAL_ERROR: a fault
// of the moment, not of the program, so the start is tried again.
bool Start(const std::wstring& path, std::wstring& commandLine, BOOL inheritHandles,
           STARTUPINFOW& startup, PROCESS_INFORMATION& info) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, inheritHandles, 0,
                         nullptr, nullptr, &startup, &info)) {
      return true;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == kAttempts) {
      ADD_FAILURE() << "cannot start " << ::testing::PrintToString(path) << ", error " << error;
      return false;
    }
    ::Sleep(100);
  }
}

}  // namespace

// Capture drains one pipe on a thread of its own, so the child never blocks
// on a full pipe.
struct ChildProcess::Capture {
  ryipc::UniqueHandle read;
  std::thread thread;
  mutable std::mutex lock;
  std::string text;

  explicit Capture(ryipc::UniqueHandle pipe) : read(std::move(pipe)) {
    thread = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(read.Get(), buffer, sizeof buffer, &got, nullptr) && got != 0) {
        std::lock_guard<std::mutex> guard(lock);
        text.append(buffer, got);
      }
    });
  }
  // The pipe closes once the thread that reads it has ended.
  ~Capture() { Finish(); }
  // Finish waits for the end of the stream (the child's end closed).
  void Finish() {
    if (thread.joinable()) thread.join();
  }
  std::string Text() const {
    std::lock_guard<std::mutex> guard(lock);
    return text;
  }
};

std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t ch : arg) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(ch == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += ch;
  }
  quoted.append(backslashes * 2, L'\\');  // they precede the closing quote
  return quoted + L"\"";
}

std::wstring ThisProgramPath() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_GT(length, 0u);
  return std::wstring(self, length);
}

std::wstring ProgramPath(const std::wstring& exeName) {
  const std::wstring self = ThisProgramPath();
  return self.substr(0, self.find_last_of(L"\\/") + 1) + exeName;
}

ChildProcess::ChildProcess(const std::wstring& path, const std::vector<std::wstring>& args,
                           Streams streams, const std::string& input) {
  std::wstring commandLine = QuoteArgument(path);
  for (const std::wstring& arg : args) commandLine += L" " + QuoteArgument(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};

  if (streams == Streams::kShared) {
    if (!Start(path, commandLine, FALSE, startup, info)) return;
    const ryipc::UniqueHandle thread(info.hThread);
    process_.Reset(info.hProcess);
    return;
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  ryipc::UniqueHandle outRead, outWrite, errRead, errWrite, inRead, inWrite;
  Pipe(outRead, outWrite, inherit);
  Pipe(errRead, errWrite, inherit);
  Pipe(inRead, inWrite, inherit);
  // The parent's ends are not inherited.
  ::SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead.Get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(inWrite.Get(), HANDLE_FLAG_INHERIT, 0);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead.Get();
  startup.hStdOutput = outWrite.Get();
  startup.hStdError = errWrite.Get();
  if (Start(path, commandLine, TRUE, startup, info)) {
    const ryipc::UniqueHandle thread(info.hThread);
    process_.Reset(info.hProcess);
  }
  // The child's ends are the child's alone now, so its output ends with it.
  outWrite.Reset();
  errWrite.Reset();
  inRead.Reset();
  out_ = std::make_unique<Capture>(std::move(outRead));
  err_ = std::make_unique<Capture>(std::move(errRead));
  DWORD written = 0;
  if (!input.empty()) {
    ::WriteFile(inWrite.Get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  // inWrite closes here, which ends the child's input.
}

ChildProcess::ChildProcess() = default;

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::move(other.process_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Kill();
    process_ = std::move(other.process_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { Kill(); }

void ChildProcess::Kill() {
  if (IsRunning()) {
    ::TerminateProcess(process_.Get(), 99);
    ::WaitForSingleObject(process_.Get(), kActionTimeoutMs);
  }
  process_.Reset();
  out_.reset();
  err_.reset();
}

bool ChildProcess::IsRunning() const {
  return process_.IsValid() && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

DWORD ChildProcess::Id() const { return process_.IsValid() ? ::GetProcessId(process_.Get()) : 0; }

void ChildProcess::FinishCaptures() {
  if (out_) out_->Finish();
  if (err_) err_->Finish();
}

int ChildProcess::WaitForExit(DWORD timeoutMs) {
  if (!process_.IsValid()) return -1;
  if (::WaitForSingleObject(process_.Get(), timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_.Get(), 99);
    ::WaitForSingleObject(process_.Get(), kActionTimeoutMs);
    return -1;
  }
  FinishCaptures();
  DWORD code = 0;
  ::GetExitCodeProcess(process_.Get(), &code);
  return static_cast<int>(code);
}

bool ChildProcess::WaitForOutput(const std::string& text, DWORD timeoutMs) {
  if (!out_) return false;
  const DWORD start = ::GetTickCount();
  while (out_->Text().find(text) == std::string::npos) {
    if (::GetTickCount() - start > timeoutMs) return false;
    if (::WaitForSingleObject(process_.Get(), 20) == WAIT_OBJECT_0) {
      out_->Finish();  // the rest of the output
      return out_->Text().find(text) != std::string::npos;
    }
  }
  return true;
}

std::string ChildProcess::Output() const { return out_ ? out_->Text() : std::string(); }
std::string ChildProcess::Errors() const { return err_ ? err_->Text() : std::string(); }

}  // namespace testsupport
