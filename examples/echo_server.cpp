// echo_server.cpp — echo_server.c on ryipc::server, in C++17.
//
//   echo_server_cpp PIPE-NAME [KEY-HEX]
//
// Answers every request on \\.\pipe\PIPE-NAME with its own bytes, each
// connection on a thread of its own, until Ctrl+C (or Ctrl+Break). With a
// key (32 hex digits) every connection is encrypted, and clients must set
// the same key.
#include <windows.h>

#include <cstdio>
#include <string>

#include "ryipc.hpp"

namespace {

// Set by Ctrl+C; main waits on it, then stops the server.
HANDLE stop_requested = nullptr;

BOOL WINAPI on_ctrl_c(DWORD) {
  ::SetEvent(stop_requested);
  return TRUE;
}

// parse_key reads 32 hex digits; false for anything else.
bool parse_key(const std::string& hex, ryipc::key& key) {
  unsigned char bytes[ryipc::key::size_bytes];
  if (hex.size() != 2 * sizeof bytes) return false;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &value) != 1) return false;
    bytes[i] = static_cast<unsigned char>(value);
  }
  key = ryipc::key(bytes);
  ::SecureZeroMemory(bytes, sizeof bytes);  // the key object wipes its own copy
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ryipc::key key;
  if (argc < 2 || argc > 3 || (argc == 3 && !parse_key(argv[2], key))) {
    std::fprintf(stderr, "usage: echo_server_cpp PIPE-NAME [KEY as 32 hex digits]\n");
    return 2;
  }
  ryipc::server_options options;
  if (argc == 3) options.privacy(key);  // the options keep a copy, wiped with them
  try {
    const ryipc::unique_event stop = ryipc::unique_event::create();
    stop_requested = stop.get();
    ::SetConsoleCtrlHandler(on_ctrl_c, TRUE);

    // The narrow name is read in the ANSI code page, as RyIpcCreateServer
    // reads it.
    ryipc::server server{std::string(argv[1])};
    // A reply that does not fit the client's buffer throws 111 out of
    // write_reply, and the client's call fails with 111.
    server.start(
        [](ryipc::request_context& context) -> DWORD {
          context.write_reply(context.request());
          return 0;
        },
        options);
    std::printf("echo_server_cpp: listening on \\\\.\\pipe\\%s\n", argv[1]);
    std::fflush(stdout);

    ::WaitForSingleObject(stop.get(), INFINITE);
    server.stop();  // returns once every connection is closed
    std::printf("echo_server_cpp: stopped\n");
    return 0;
  } catch (const ryipc::error& e) {
    std::fprintf(stderr, "echo_server_cpp: %s (error %lu)\n", e.what(), e.win32());
    return 1;
  }
}
