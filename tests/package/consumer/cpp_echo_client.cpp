// cpp_echo_client.cpp — echo_client.c through ryipc.hpp, as a C++ user of
// the installed package writes it.
//
//   cpp_echo_client PIPE-NAME TEXT [KEY-HEX]
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ryipc.hpp"

// Exits with 0 once the reply is printed, 1 when the library reports an error and 2 for wrong
// arguments.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: cpp_echo_client PIPE-NAME TEXT [KEY as 32 hex digits]\n");
    return 2;
  }
  try {
    ryipc::client_options options;
    options.connect_wait = std::chrono::seconds(5);
    options.call_timeout = std::chrono::seconds(20);
    ryipc::client client = ryipc::client::connect(std::string_view(argv[1]), options);
    if (argc > 3) {
      const std::string hex = argv[3];
      std::array<unsigned char, ryipc::key::size_bytes> bytes{};
      // Checked before the loop, which takes two digits for each byte and so relies on the exact
      // length.
      if (hex.size() != 2 * bytes.size()) {
        std::fprintf(stderr, "a key is 32 hex digits\n");
        return 2;
      }
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // For i = 1 this reads digits 2 and 3, so "1f" there becomes 31.
        bytes[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
      }
      // The key is set before the call, so that the request already goes out under it.
      client.set_key(ryipc::key(bytes));
    }
    const std::vector<std::byte> reply = client.call(1, argv[2]);
    // Written by its size, as the reply is raw bytes with no terminator.
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  } catch (const ryipc::error& e) {
    std::fprintf(stderr, "ryipc: %s (error %lu)\n", e.what(), e.win32());
    return 1;
  }
}
