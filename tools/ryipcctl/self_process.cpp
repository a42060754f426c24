// self_process.cpp — see self_process.h.
#include "self_process.h"

namespace ryipcctl {
namespace {

using ryipc::UniqueHandle;

// Inheritable returns an inheritable copy of `handle` for the child; the
// standard handles of this process need not be inheritable themselves.
HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

}  // namespace

bool SelfProcess::Wait(DWORD timeoutMs) const {
  return !process_.IsValid() || ::WaitForSingleObject(process_.Get(), timeoutMs) == WAIT_OBJECT_0;
}

SelfProcess SpawnSelf(const std::wstring& arguments, const std::optional<std::string>& input,
                      bool quiet) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return SpawnProgram(self, arguments, input, quiet);
}

SelfProcess SpawnProgram(const std::wstring& path, const std::wstring& arguments,
                         const std::optional<std::string>& input, bool quiet) {
  std::wstring command = L"\"" + path + L"\" " + arguments;

  UniqueHandle readEnd, writeEnd;
  UniqueHandle childIn, childOut, childErr;
  if (input) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0)) return {};
    readEnd.Reset(read);
    writeEnd.Reset(write);
    childIn.Reset(Inheritable(readEnd.Get()));
  } else {
    childIn.Reset(Inheritable(::GetStdHandle(STD_INPUT_HANDLE)));
  }
  if (quiet) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    childOut.Reset(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr));
  } else {
    childOut.Reset(Inheritable(::GetStdHandle(STD_OUTPUT_HANDLE)));
  }
  childErr.Reset(Inheritable(::GetStdHandle(STD_ERROR_HANDLE)));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn.Get();
  startup.hStdOutput = childOut.Get();
  startup.hStdError = childErr.Get();
  PROCESS_INFORMATION info{};
  SelfProcess child;
  if (!::CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
    return child;
  }
  const UniqueHandle thread(info.hThread);
  child.process_.Reset(info.hProcess);
  if (input) {
    // The child holds its own copy of the read end; closing the write end
    // after the text is what ends its input.
    DWORD written = 0;
    ::WriteFile(writeEnd.Get(), input->data(), static_cast<DWORD>(input->size()), &written,
                nullptr);
  }
  return child;
}

int ProcessWidth(HANDLE process) {
  // A 32-bit process on a 64-bit system runs under WOW64; any other process
  // has the system's own width.
  BOOL wow64 = FALSE;
  if (!::IsWow64Process(process, &wow64)) return 0;
  if (wow64) return 32;
  SYSTEM_INFO system;
  ::GetNativeSystemInfo(&system);
  switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_ARM64: return 64;
    case PROCESSOR_ARCHITECTURE_INTEL: return 32;
    default: return 0;
  }
}

}  // namespace ryipcctl
