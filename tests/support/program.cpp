// program.cpp — see program.h.
#include "support/program.h"

#include <gtest/gtest.h>

#include <mutex>

namespace testsupport {
namespace {

std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (const wchar_t ch : arg) {
    if (ch == L'"') quoted += L'\\';
    quoted += ch;
  }
  return quoted + L"\"";
}

}  // namespace

// Capture drains one pipe on a thread of its own, so the child never blocks
// on a full pipe.
struct Program::Capture {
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
    if (thread.joinable()) thread.join();
    ::CloseHandle(read);
  }
  std::string Text() const {
    std::lock_guard<std::mutex> guard(lock);
    return text;
  }
};

std::wstring ProgramPath(const std::wstring& exeName) {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + exeName;
}

Program::Program(const std::wstring& exeName, const std::vector<std::wstring>& args,
                 const std::string& input) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite, inRead, inWrite;
  ::CreatePipe(&outRead, &outWrite, &inherit, 0);
  ::CreatePipe(&errRead, &errWrite, &inherit, 0);
  ::CreatePipe(&inRead, &inWrite, &inherit, 0);
  // The parent's ends are not inherited.
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);

  const std::wstring path = ProgramPath(exeName);
  std::wstring commandLine = Quote(path);
  for (const std::wstring& arg : args) commandLine += L" " + Quote(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
  } else {
    ADD_FAILURE() << "cannot start the program, error " << ::GetLastError();
  }
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  ::CloseHandle(inRead);
  out_ = std::make_unique<Capture>(outRead);
  err_ = std::make_unique<Capture>(errRead);
  DWORD written = 0;
  if (!input.empty()) ::WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  ::CloseHandle(inWrite);
}

Program::~Program() {
  if (process_ != nullptr) {
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_, 99);
      ::WaitForSingleObject(process_, kActionTimeoutMs);
    }
    ::CloseHandle(process_);
  }
}

DWORD Program::Id() const { return process_ != nullptr ? ::GetProcessId(process_) : 0; }

int Program::WaitForExit(DWORD timeoutMs) {
  if (process_ == nullptr) return -1;
  if (::WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_, 99);
    ::WaitForSingleObject(process_, kActionTimeoutMs);
    return -1;
  }
  // The captures end when the child's ends of the pipes are closed.
  if (out_->thread.joinable()) out_->thread.join();
  if (err_->thread.joinable()) err_->thread.join();
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

bool Program::WaitForOutput(const std::string& text, DWORD timeoutMs) {
  const DWORD start = ::GetTickCount();
  while (out_->Text().find(text) == std::string::npos) {
    if (::GetTickCount() - start > timeoutMs) return false;
    if (::WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) {
      if (out_->thread.joinable()) out_->thread.join();  // the rest of the output
      return out_->Text().find(text) != std::string::npos;
    }
  }
  return true;
}

std::string Program::Output() const { return out_->Text(); }
std::string Program::Errors() const { return err_->Text(); }

int RunProgram(const std::wstring& exeName, const std::vector<std::wstring>& args,
               std::string* out, std::string* err, const std::string& input) {
  Program program(exeName, args, input);
  const int code = program.WaitForExit();
  if (out != nullptr) *out = program.Output();
  if (err != nullptr) *err = program.Errors();
  return code;
}

}  // namespace testsupport
