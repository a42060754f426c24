// bytes.h — byte strings that gtest prints as hex, and hex written out in a
// test.
#ifndef RYIPC_TESTS_SUPPORT_BYTES_H_
#define RYIPC_TESTS_SUPPORT_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// Bytes is a byte string that gtest prints as hex.
struct Bytes {
  Bytes() = default;
  Bytes(const void* data, std::size_t size)
      : value(static_cast<const std::uint8_t*>(data),
              static_cast<const std::uint8_t*>(data) + size) {}
  explicit Bytes(std::vector<std::uint8_t> bytes) : value(std::move(bytes)) {}
  bool operator==(const Bytes& other) const { return value == other.value; }
  bool operator!=(const Bytes& other) const { return value != other.value; }
  std::vector<std::uint8_t> value;
};
void PrintTo(const Bytes& bytes, std::ostream* out);

// FromHex decodes "01 00 ff" or "0100ff" (spaces ignored).
Bytes FromHex(const std::string& hex);

// ToHex writes `size` bytes as lower-case hex digits without spaces, the
// form of a key on a command line.
std::wstring ToHex(const void* bytes, std::size_t size);

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_BYTES_H_
