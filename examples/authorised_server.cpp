// authorised_server.cpp — a ryipc::server that serves only the users it is
// told to trust.
//
//   authorised_server PIPE-NAME [USER-SID ...]
//
// USER-SID is a user's SID as SDDL writes it (S-1-5-21-...); without one,
// only the server's own user is allowed. The codes it serves:
//   1                            who am I: the reply names the caller
//   2 | RYIPC_CODE_ACCESS_WRITE  stop the server (privileged)
// Every local user may open the pipe, so each request is authorised by its
// handler, from the caller's identity: a user who is not on the list, or a
// caller whose user the system did not tell (its process id says nothing
// that can be trusted: ids are reused), gets status_not_allowed. A
// privileged code is checked twice: its access bit makes the library check
// the caller against this server's descriptor, which grants writes to the
// listed users only; and since the caller chooses the code, a privileged
// code without the bit is refused with status_needs_access_check. Ctrl+C
// stops the server too.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ryipc.hpp"

namespace {

// The failures a client can tell from every code of the system and the
// library (bit 29).
constexpr DWORD status_not_allowed = ryipc::application_status(1);
constexpr DWORD status_needs_access_check = ryipc::application_status(2);
constexpr DWORD status_unknown_code = ryipc::application_status(3);

constexpr DWORD code_who_am_i = 1;
constexpr DWORD code_stop = 2;
constexpr DWORD code_bits =
    RYIPC_CODE_SEPARATE_BUFFERS | RYIPC_CODE_ACCESS_READ | RYIPC_CODE_ACCESS_WRITE;

struct local_free {
  void operator()(void* block) const { ::LocalFree(block); }
};
template <typename T>
using local_ptr = std::unique_ptr<T, local_free>;

using sid_bytes = std::vector<BYTE>;

sid_bytes copy_sid(PSID sid) {
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return sid_bytes(bytes, bytes + ::GetLengthSid(sid));
}

std::string sid_text(PSID sid) {
  char* raw = nullptr;
  if (!::ConvertSidToStringSidA(sid, &raw)) return "(unreadable SID)";
  const local_ptr<char> text(raw);
  return text.get();
}

// own_user is this process's user: the allow-list when none is given.
sid_bytes own_user() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    throw ryipc::error(ryipc::last_error(), "OpenProcessToken");
  }
  const ryipc::unique_handle token(raw);
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) {
    throw ryipc::error(ryipc::last_error(), "GetTokenInformation");
  }
  return copy_sid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// access_descriptor is the descriptor of the library's access check: the
// listed users, and they alone, may write (FW: FILE_GENERIC_WRITE).
local_ptr<void> access_descriptor(const std::vector<sid_bytes>& allowed) {
  std::string sddl = "D:";
  for (const sid_bytes& sid : allowed) {
    sddl += "(A;;FW;;;" + sid_text(const_cast<BYTE*>(sid.data())) + ")";
  }
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &raw,
                                                              nullptr)) {
    throw ryipc::error(ryipc::last_error(), "the access check's descriptor");
  }
  return local_ptr<void>(raw);
}

// widen converts an argument from the ANSI code page, as the C runtime
// made it.
std::wstring widen(const char* text) {
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(length > 0 ? length : 1, L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
  wide.resize(wide.size() - 1);  // the terminating zero
  return wide;
}

// log_line writes one line at once, though handlers run on many threads.
void log_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Set by Ctrl+C or by an authorised stop; main then stops the server.
HANDLE stop_requested = nullptr;

BOOL WINAPI on_ctrl_c(DWORD) {
  ::SetEvent(stop_requested);
  return TRUE;
}

// answer serves one request of a caller that it first authorises.
DWORD answer(ryipc::request_context& context, const std::vector<sid_bytes>& allowed) {
  const ryipc::client_identity& caller = context.client();
  const std::string process = "process " + std::to_string(caller.process_id());
  if (!caller.has_user()) {
    log_line("refused " + process + ": its user is unknown");
    return status_not_allowed;
  }
  const std::string user = sid_text(caller.user());
  bool listed = false;
  for (const sid_bytes& sid : allowed) {
    listed = listed || ::EqualSid(caller.user(), const_cast<BYTE*>(sid.data()));
  }
  if (!listed) {
    log_line("refused " + user + " (" + process + "): not on the list");
    return status_not_allowed;
  }
  switch (context.code() & ~code_bits) {
    case code_who_am_i: context.write_reply(user + ", " + process); return 0;
    case code_stop:
      if ((context.code() & RYIPC_CODE_ACCESS_WRITE) == 0) return status_needs_access_check;
      log_line("stop asked by " + user + " (" + process + ")");
      ::SetEvent(stop_requested);
      return 0;
    default: return status_unknown_code;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: authorised_server PIPE-NAME [USER-SID ...]\n");
    return 2;
  }
  try {
    std::vector<sid_bytes> allowed;
    for (int i = 2; i < argc; ++i) {
      PSID raw = nullptr;
      if (!::ConvertStringSidToSidA(argv[i], &raw)) {
        std::fprintf(stderr, "authorised_server: %s is not a SID (S-1-5-...)\n", argv[i]);
        return 2;
      }
      const local_ptr<void> sid(raw);
      allowed.push_back(copy_sid(sid.get()));
    }
    if (allowed.empty()) allowed.push_back(own_user());

    const ryipc::unique_event stop = ryipc::unique_event::create();
    stop_requested = stop.get();
    ::SetConsoleCtrlHandler(on_ctrl_c, TRUE);

    ryipc::server server(widen(argv[1]), access_descriptor(allowed).get());
    server.start([&allowed](ryipc::request_context& context) { return answer(context, allowed); });
    log_line(std::string("authorised_server: listening on \\\\.\\pipe\\") + argv[1]);

    ::WaitForSingleObject(stop.get(), INFINITE);
    server.stop();
    log_line("authorised_server: stopped");
    return 0;
  } catch (const ryipc::error& e) {
    std::fprintf(stderr, "authorised_server: %s (error %lu)\n", e.what(), e.win32());
    return 1;
  }
}
