// child_process.cpp — see child_process.h.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>

namespace testsupport {

// Capture drains one pipe on a thread of its own, so the child never blocks
// on a full pipe.
struct ChildProcess::Capture {
  HANDLE read = nullptr;
  std::thread thread;
  mutable std::mutex lock;
  std::string text;

  explicit Capture(HANDLE pipe) : read(pipe) {
    thread = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got != 0) {
        std::lock_guard<std::mutex> guard(lock);
        text.append(buffer, got);
      }
    });
  }
  ~Capture() {
    Finish();
    ::CloseHandle(read);
  }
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
    if (!::CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &info)) {
      ADD_FAILURE() << "cannot start " << ::testing::PrintToString(path) << ", error "
                    << ::GetLastError();
      return;
    }
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
    return;
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite, inRead, inWrite;
  ::CreatePipe(&outRead, &outWrite, &inherit, 0);
  ::CreatePipe(&errRead, &errWrite, &inherit, 0);
  ::CreatePipe(&inRead, &inWrite, &inherit, 0);
  // The parent's ends are not inherited.
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  if (::CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
  } else {
    ADD_FAILURE() << "cannot start " << ::testing::PrintToString(path) << ", error "
                  << ::GetLastError();
  }
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  ::CloseHandle(inRead);
  out_ = std::make_unique<Capture>(outRead);
  err_ = std::make_unique<Capture>(errRead);
  DWORD written = 0;
  if (!input.empty()) {
    ::WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  ::CloseHandle(inWrite);
}

ChildProcess::ChildProcess() = default;

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Kill();
    process_ = std::exchange(other.process_, nullptr);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { Kill(); }

void ChildProcess::Kill() {
  if (process_ != nullptr) {
    if (IsRunning()) {
      ::TerminateProcess(process_, 99);
      ::WaitForSingleObject(process_, kActionTimeoutMs);
    }
    ::CloseHandle(process_);
    process_ = nullptr;
  }
  out_.reset();
  err_.reset();
}

bool ChildProcess::IsRunning() const {
  return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

DWORD ChildProcess::Id() const { return process_ != nullptr ? ::GetProcessId(process_) : 0; }

void ChildProcess::FinishCaptures() {
  if (out_) out_->Finish();
  if (err_) err_->Finish();
}

int ChildProcess::WaitForExit(DWORD timeoutMs) {
  if (process_ == nullptr) return -1;
  if (::WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_, 99);
    ::WaitForSingleObject(process_, kActionTimeoutMs);
    return -1;
  }
  FinishCaptures();
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

bool ChildProcess::WaitForOutput(const std::string& text, DWORD timeoutMs) {
  if (!out_) return false;
  const DWORD start = ::GetTickCount();
  while (out_->Text().find(text) == std::string::npos) {
    if (::GetTickCount() - start > timeoutMs) return false;
    if (::WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) {
      out_->Finish();  // the rest of the output
      return out_->Text().find(text) != std::string::npos;
    }
  }
  return true;
}

std::string ChildProcess::Output() const { return out_ ? out_->Text() : std::string(); }
std::string ChildProcess::Errors() const { return err_ ? err_->Text() : std::string(); }

}  // namespace testsupport
