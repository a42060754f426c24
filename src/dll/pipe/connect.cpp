// connect.cpp — the client's open of a server pipe, with the wait for a free
// instance.
#include "pipe/connect.h"

#include "core/scoped.h"
#include "pipe/narrow_name.h"
#include "pipe/pipe_name.h"
#include "pipe/transfer.h"

namespace ryipc {
namespace {

HANDLE OpenPipe(const wchar_t* path) noexcept {
  return ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0 /* no sharing */, nullptr,
                       OPEN_EXISTING, kClientOpenFlags, nullptr);
}

template <typename CharT>
constexpr const CharT* kLocalPrefix = nullptr;
template <>
constexpr const char* kLocalPrefix<char> = "\\\\.\\pipe\\";
template <>
constexpr const wchar_t* kLocalPrefix<wchar_t> = L"\\\\.\\pipe\\";

template <typename CharT>
constexpr const CharT* kPipeSegment = nullptr;
template <>
constexpr const char* kPipeSegment<char> = "\\pipe\\";
template <>
constexpr const wchar_t* kPipeSegment<wchar_t> = L"\\pipe\\";

// OpenWhenFree opens `path`, waiting while every instance is busy. Only a
// busy pipe is waited for: a missing pipe or a refused access fails at once.
HANDLE OpenWhenFree(const wchar_t* path, DWORD timeout) noexcept {
  BusyBudget budget(timeout);
  for (;;) {
    const HANDLE pipe = OpenPipe(path);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    const DWORD error = ::GetLastError();
    if (error != ERROR_PIPE_BUSY) return INVALID_HANDLE_VALUE;
    if (!budget.CanWait()) {
      ::SetLastError(ERROR_PIPE_BUSY);
      return INVALID_HANDLE_VALUE;
    }
    const DWORD start = ::GetTickCount();
    if (!::WaitNamedPipeW(path, budget.Remaining())) return INVALID_HANDLE_VALUE;
    budget.Spend(start, ::GetTickCount());
  }
}

}  // namespace

template <typename CharT>
std::basic_string<CharT> ClientPipePath(const CharT* serverName, const CharT* pipeName) {
  std::basic_string<CharT> path;
  if (serverName == nullptr) {
    path = kLocalPrefix<CharT>;
  } else {
    path.assign(2, CharT('\\'));
    path += serverName;
    path += kPipeSegment<CharT>;
  }
  path += pipeName;
  return path;
}

namespace {

// OpenNamed is OpenClientPipe for each form of names: the wide one checks
// and opens them, the narrow one widens them for it.
OpenedPipe OpenNamed(const wchar_t* serverName, const wchar_t* pipeName, DWORD timeout) noexcept {
  std::wstring path;
  try {
    // Before anything is opened: a name that climbs out of the pipe
    // namespace would open (and RyIpcCall then overwrite) an ordinary file.
    if (!StaysInPipeNamespace(serverName, pipeName)) {
      ::SetLastError(ERROR_INVALID_NAME);
      return {};
    }
    path = ClientPipePath(serverName, pipeName);
  } catch (const std::exception&) {
    ::SetLastError(ERROR_UNIDENTIFIED_ERROR);
    return {};
  }
  // The connection's event is made before the open, so that a failure to
  // make it leaves nothing open and no server sees a client come and go.
  OpenedPipe opened;
  opened.completionEvent.Reset(CreateCompletionEvent());
  if (!opened.completionEvent.IsValid()) return {};
  opened.pipe.Reset(OpenWhenFree(path.c_str(), timeout));
  if (!opened.IsOpen()) return {};
  return opened;
}

OpenedPipe OpenNamed(const char* serverName, const char* pipeName, DWORD timeout) noexcept {
  // Widened here rather than by CreateFileA, so that the check reads the
  // very name that is opened.
  std::wstring wideServer;
  std::wstring widePipe;
  try {
    if ((serverName != nullptr && !WidenName(serverName, CP_ACP, wideServer)) ||
        !WidenName(pipeName, CP_ACP, widePipe)) {
      ::SetLastError(ERROR_INVALID_NAME);
      return {};
    }
  } catch (const std::exception&) {
    ::SetLastError(ERROR_UNIDENTIFIED_ERROR);
    return {};
  }
  return OpenNamed(serverName != nullptr ? wideServer.c_str() : nullptr, widePipe.c_str(), timeout);
}

}  // namespace

template <typename CharT>
OpenedPipe OpenClientPipe(const CharT* serverName, const CharT* pipeName, DWORD timeout) noexcept {
  return OpenNamed(serverName, pipeName, timeout);
}

template std::string ClientPipePath<char>(const char*, const char*);
template std::wstring ClientPipePath<wchar_t>(const wchar_t*, const wchar_t*);
template OpenedPipe OpenClientPipe<char>(const char*, const char*, DWORD) noexcept;
template OpenedPipe OpenClientPipe<wchar_t>(const wchar_t*, const wchar_t*, DWORD) noexcept;

}  // namespace ryipc
