// ryipc/error.hpp — the library's failures as std::error_code values and as
// ryipc::error exceptions. Part of ryipc.hpp; include that.
//
// Every failure of ryipc.hpp is a Win32 code in ryipc::category(): the DLL's
// own codes (see ryipc.h), the system's codes passed through unchanged, and
// application statuses, the codes a server's handler returns with bit 29
// set. error_code::value() is the DWORD, so `ec.value() == ERROR_BAD_PIPE`
// and a comparison with std::errc both work.
//
// What a client can and cannot tell apart on this wire:
// - A reply carries one 32-bit status and nothing else. A handler's status
//   and the server's own refusals (5 from the access check, 23 for a request
//   that failed its checksum, 1394 for an encrypted request the server holds
//   no key for) arrive the same way, so a client cannot tell a handler that
//   returned 5 from an access check that said no. A client that must know
//   uses application statuses: bit 29 is set in no system code, so
//   is_application_status() tells a handler's own failure from every code of
//   the library or the system.
// - 23 and 1394 also arise in the client for a reply it refuses, so the
//   code alone does not say which end refused.
// - A failure of the server that ends its connection (the server process
//   ended, RyIpcCloseClient, a refused oversized reply) reaches the client as
//   109 or a broken transfer; why the server ended it does not travel.
// - The library's local failures (87, 6, 230, 995, 1131, the deadline's
//   1460) are the client's own, never sent by a server.
#ifndef RYIPC_ERROR_HPP_
#define RYIPC_ERROR_HPP_

#include <windows.h>

#include <cstdio>
#include <string>
#include <system_error>

namespace ryipc {

// Bit 29 of a status marks it as an application's own (Win32's "customer"
// bit); no system code has it.
inline constexpr DWORD application_status_bit = 0x20000000u;

constexpr bool is_application_status(DWORD code) noexcept {
  return (code & application_status_bit) != 0;
}

// application_status gives the status with bit 29 set, for a handler to
// return: application_status(7) travels as 0x20000007.
constexpr DWORD application_status(DWORD value) noexcept { return value | application_status_bit; }

// Statuses of ryipc.hpp's own, in the application range it keeps for itself
// (0x3FFF0000 to 0x3FFFFFFF; applications use the rest).
inline constexpr DWORD status_handler_exception = 0x3FFF0001u;  // the handler threw

namespace detail {

inline std::string system_message(DWORD code) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (length != 0 && text != nullptr) {
    message.assign(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
  }
  if (text != nullptr) ::LocalFree(text);
  return message;
}

// library_meaning is what a code means when the library itself gives it,
// or null for a code it only passes through.
inline const char* library_meaning(DWORD code) noexcept {
  switch (code) {
    case ERROR_INVALID_PARAMETER: return "an argument check failed";
    case ERROR_INVALID_HANDLE: return "the handle is not open, or was closed during the call";
    case ERROR_INVALID_NAME: return "the pipe name leaves the pipe namespace or does not convert";
    case ERROR_OUTOFMEMORY: return "out of memory";
    case ERROR_NO_MORE_USER_HANDLES: return "65535 connections or servers already open";
    case ERROR_INVALID_DATA: return "a malformed or truncated frame";
    case ERROR_CRC: return "a frame failed its checksum";
    case ERROR_ACCESS_DENIED: return "access denied by the server";
    case ERROR_BUFFER_OVERFLOW: return "the reply is larger than the reply capacity";
    case ERROR_NO_USER_SESSION_KEY: return "an encrypted payload reached an end without a key";
    case ERROR_BAD_PIPE:
      return "the connection is out of step after an exchange stopped half-way; reconnect";
    case ERROR_POSSIBLE_DEADLOCK: return "a handler called into the connection it serves";
    case ERROR_OPERATION_ABORTED: return "cancelled";
    case ERROR_TIMEOUT: return "the deadline passed";
    case ERROR_BROKEN_PIPE: return "the other end has gone";
    case ERROR_PIPE_BUSY: return "every instance of the pipe is busy";
    default: return nullptr;
  }
}

class category_impl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ryipc"; }

  std::string message(int value) const override {
    const DWORD code = static_cast<DWORD>(value);
    if (code == status_handler_exception) return "the server's handler threw an exception";
    if (is_application_status(code)) {
      char text[48];
      std::snprintf(text, sizeof text, "application status 0x%08lX",
                    static_cast<unsigned long>(code));
      return text;
    }
    if (const char* meaning = library_meaning(code)) return meaning;
    const std::string system = system_message(code);
    if (!system.empty()) return system;
    return "error " + std::to_string(code);
  }

  // The portable conditions that a caller may compare with std::errc.
  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<DWORD>(value)) {
      case ERROR_INVALID_PARAMETER: return std::errc::invalid_argument;
      case ERROR_INVALID_HANDLE: return std::errc::bad_file_descriptor;
      case ERROR_OUTOFMEMORY:
      case ERROR_NOT_ENOUGH_MEMORY: return std::errc::not_enough_memory;
      case ERROR_ACCESS_DENIED: return std::errc::permission_denied;
      case ERROR_OPERATION_ABORTED: return std::errc::operation_canceled;
      case ERROR_TIMEOUT:
      case ERROR_SEM_TIMEOUT: return std::errc::timed_out;
      case ERROR_FILE_NOT_FOUND: return std::errc::no_such_file_or_directory;
      case ERROR_BROKEN_PIPE:
      case ERROR_NO_DATA:
      case ERROR_PIPE_NOT_CONNECTED: return std::errc::broken_pipe;
      case ERROR_PIPE_BUSY: return std::errc::device_or_resource_busy;
      case ERROR_BUFFER_OVERFLOW: return std::errc::no_buffer_space;
      case ERROR_INVALID_DATA:
      case ERROR_CRC: return std::errc::bad_message;
      case ERROR_POSSIBLE_DEADLOCK: return std::errc::resource_deadlock_would_occur;
      default: return std::error_condition(value, *this);
    }
  }
};

}  // namespace detail

// category is the one category of every ryipc.hpp error code.
inline const std::error_category& category() noexcept {
  static const detail::category_impl instance;
  return instance;
}

inline std::error_code make_error_code(DWORD code) noexcept {
  return std::error_code(static_cast<int>(code), category());
}

// last_error is the calling thread's GetLastError() as an error code.
inline std::error_code last_error() noexcept { return make_error_code(::GetLastError()); }

// error is what the throwing overloads throw.
class error : public std::system_error {
 public:
  explicit error(std::error_code code) : std::system_error(code) {}
  error(std::error_code code, const char* what) : std::system_error(code, what) {}
  // win32 is the code as a DWORD.
  DWORD win32() const noexcept { return static_cast<DWORD>(code().value()); }
};

namespace detail {

// throw_if throws ryipc::error for a failure; `what` names the operation.
inline void throw_if(const std::error_code& code, const char* what) {
  if (code) throw error(code, what);
}

}  // namespace detail

}  // namespace ryipc

#endif  // RYIPC_ERROR_HPP_
