// text.h — the console tool's conversions between bytes, hex and text, and
// the names of error codes.
#ifndef RYIPC_TOOLS_RYIPCCTL_TEXT_H_
#define RYIPC_TOOLS_RYIPCCTL_TEXT_H_

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ryipcctl {

using Bytes = std::vector<std::uint8_t>;

// ParseHex decodes hex digits, ignoring spaces, colons and dashes; nullopt
// for anything else or an odd number of digits.
std::optional<Bytes> ParseHex(const std::string& text);

// ParseKey decodes a privacy key: exactly 32 hex digits.
std::optional<Bytes> ParseKey(const std::string& text);

// ParseNumber reads a 32-bit unsigned number in decimal or with 0x in hex.
std::optional<DWORD> ParseNumber(const std::string& text);

// IsPrintable tells whether the bytes read well as text (printable ASCII,
// tabs and line breaks).
bool IsPrintable(const Bytes& bytes);

// ToHex writes bytes as lower-case hex digits, two per byte.
std::string ToHex(const Bytes& bytes);

// HexDump formats bytes as lines of 16: offset, hex, and printable ASCII.
std::string HexDump(const Bytes& bytes);

// ErrorName returns the name of a code the library sets itself or that
// commonly reaches a caller ("ERROR_CRC"), or "" for others.
const char* ErrorName(DWORD code);

// DescribeError renders "23 (ERROR_CRC): <the system's text>", without a
// trailing line break.
std::string DescribeError(DWORD code);

// Widen converts UTF-8 to UTF-16, Narrow UTF-16 to UTF-8.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_TEXT_H_
