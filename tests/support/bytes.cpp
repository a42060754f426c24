// bytes.cpp — see bytes.h.
#include "support/bytes.h"

#include <stdexcept>
#include <utility>

namespace testsupport {

// Turns byte strings into hex for test messages and command lines, and hex written in tests back
// into bytes. PrintTo shortens long values, while ToHex writes every byte and FromHex throws on
// malformed text.
void PrintTo(const Bytes& bytes, std::ostream* out) {
  static const char kDigits[] = "0123456789abcdef";
  *out << bytes.value.size() << " bytes [";
  for (std::size_t i = 0; i < bytes.value.size(); ++i) {
    if (i != 0) *out << ' ';
    // 64 bytes print in full; from 65 on, the rest becomes an ellipsis.
    if (i == 64) {
      *out << "...";
      break;
    }
    *out << kDigits[bytes.value[i] >> 4] << kDigits[bytes.value[i] & 15];
  }
  *out << ']';
}

Bytes FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  // Holds the first digit of a pair, or -1 between pairs. For "1f" it holds 1, then 1 << 4 | 15
  // gives 31.
  int high = -1;
  for (const char ch : hex) {
    // Skipped even inside a pair, so "0 1" is the single byte 01.
    if (ch == ' ') continue;
    const int digit = (ch >= '0' && ch <= '9')   ? ch - '0'
                      : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                      : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                 : -1;
    if (digit < 0) throw std::invalid_argument("not a hex digit in " + hex);
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in " + hex);
  return Bytes(std::move(bytes));
}

std::wstring ToHex(const void* bytes, std::size_t size) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  const auto* byte = static_cast<const std::uint8_t*>(bytes);
  std::wstring hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[byte[i] >> 4];
    hex += kDigits[byte[i] & 15];
  }
  return hex;
}

}  // namespace testsupport
