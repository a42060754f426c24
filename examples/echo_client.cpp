// echo_client.cpp — echo_client.c on ryipc::client, in C++17.
//
//   echo_client_cpp PIPE-NAME TEXT [KEY-HEX]
//
// Connects to \\.\pipe\PIPE-NAME (waiting up to 5 s for the server), sets
// the privacy key if one is given (the server must use the same one), sends
// TEXT and prints the reply.
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ryipc.hpp"

namespace {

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
  if (argc < 3 || argc > 4 || (argc == 4 && !parse_key(argv[3], key))) {
    std::fprintf(stderr, "usage: echo_client_cpp PIPE-NAME TEXT [KEY as 32 hex digits]\n");
    return 2;
  }
  try {
    ryipc::client_options options;
    options.connect_wait = std::chrono::seconds(5);   // the server may be starting, or busy
    options.call_timeout = std::chrono::seconds(20);  // a server that never answers
    ryipc::client client = ryipc::client::connect(std::string_view(argv[1]), options);
    if (argc == 4) client.set_key(key);  // from now on this end encrypts what it sends

    // Code 1 is ours to choose: no access bits, so no access check.
    const std::vector<std::byte> reply = client.call(1, argv[2]);
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  } catch (const ryipc::error& e) {
    // The server's status (the handler's own, or 5, 23, 1394), or the
    // library's own code, with what it means.
    std::fprintf(stderr, "echo_client_cpp: %s (error %lu)\n", e.what(), e.win32());
    return 1;
  }
}
