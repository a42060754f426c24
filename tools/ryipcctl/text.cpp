// text.cpp — see text.h.
#include "text.h"

#include <cstdio>

#include "ryipc.h"

namespace ryipcctl {

// `high` holds the first digit of a pair until the second arrives, and -1 between pairs.
// Separators are skipped even inside a pair, so "4 a" decodes to 0x4A. Empty text, or separators
// alone, gives an empty vector and not nullopt, so callers that need bytes must check the size.
std::optional<Bytes> ParseHex(const std::string& text) {
  Bytes bytes;
  int high = -1;
  for (const char ch : text) {
    if (ch == ' ' || ch == ':' || ch == '-') continue;
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (high < 0) {
      high = digit;
    } else {
      // For "4a", high is 4 and digit is 10: 4 << 4 | 10 is 74, or 0x4A.
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  // A digit is still waiting for its partner, as after the "F" of "4a:F".
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::optional<Bytes> ParseKey(const std::string& text) {
  std::optional<Bytes> key = ParseHex(text);
  // The size is checked after decoding, so separators in the key do not count towards it, and
  // empty text fails here.
  if (!key || key->size() != RYIPC_KEY_SIZE) return std::nullopt;
  return key;
}

std::optional<DWORD> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // A bare "0x" is too short to count as hex; it is read as decimal and fails at the 'x'. Signs
  // and spaces are rejected too.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  unsigned long long value = 0;
  for (std::size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const char ch = text[i];
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (hex && ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (hex && ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
    // Testing after each digit keeps the 64-bit value from wrapping: it is at most 0xFFFFFFFF
    // before the next multiplication. "4294967296" reaches 429496729, then 4294967296 with its
    // last digit, and is refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<DWORD>(value);
}

// Empty input counts as printable. Bytes above 0x7E do not, so UTF-8 text with non-ASCII
// characters is reported as not printable.
bool IsPrintable(const Bytes& bytes) {
  for (const std::uint8_t b : bytes) {
    if ((b < 0x20 || b > 0x7E) && b != '\t' && b != '\n' && b != '\r') return false;
  }
  return true;
}

std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string HexDump(const Bytes& bytes) {
  std::string out;
  char line[96];
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    int n = std::snprintf(line, sizeof line, "%08zx ", at);
    out.append(line, n);
    for (std::size_t i = at; i < at + 16; ++i) {
      if (i < bytes.size()) {
        n = std::snprintf(line, sizeof line, " %02x", bytes[i]);
        out.append(line, n);
      } else {
        // Three spaces match the width of " %02x", which keeps the text column aligned on a short
        // last line. With 18 bytes, the second line has two bytes and 14 such gaps.
        out += "   ";
      }
    }
    out += "  ";
    for (std::size_t i = at; i < at + 16 && i < bytes.size(); ++i) {
      out += bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
    }
    out += '\n';
  }
  return out;
}

// The result is a string literal, never null and never to be freed; DescribeError tests its first
// character to see whether there is a name.
const char* ErrorName(DWORD code) {
  switch (code) {
    // clang-format off
    case ERROR_SUCCESS:              return "ERROR_SUCCESS";
    case ERROR_FILE_NOT_FOUND:       return "ERROR_FILE_NOT_FOUND";
    case ERROR_PATH_NOT_FOUND:       return "ERROR_PATH_NOT_FOUND";
    case ERROR_ACCESS_DENIED:        return "ERROR_ACCESS_DENIED";
    case ERROR_INVALID_HANDLE:       return "ERROR_INVALID_HANDLE";
    case ERROR_INVALID_DATA:         return "ERROR_INVALID_DATA";
    case ERROR_OUTOFMEMORY:          return "ERROR_OUTOFMEMORY";
    case ERROR_CRC:                  return "ERROR_CRC";
    case ERROR_INVALID_PARAMETER:    return "ERROR_INVALID_PARAMETER";
    case ERROR_BROKEN_PIPE:          return "ERROR_BROKEN_PIPE";
    case ERROR_BUFFER_OVERFLOW:      return "ERROR_BUFFER_OVERFLOW";
    case ERROR_SEM_TIMEOUT:          return "ERROR_SEM_TIMEOUT";
    case ERROR_INVALID_NAME:         return "ERROR_INVALID_NAME";
    case ERROR_BAD_PIPE:             return "ERROR_BAD_PIPE";
    case ERROR_PIPE_BUSY:            return "ERROR_PIPE_BUSY";
    case ERROR_NO_DATA:              return "ERROR_NO_DATA";
    case ERROR_PIPE_NOT_CONNECTED:   return "ERROR_PIPE_NOT_CONNECTED";
    case ERROR_OPERATION_ABORTED:    return "ERROR_OPERATION_ABORTED";
    case ERROR_NO_MORE_USER_HANDLES: return "ERROR_NO_MORE_USER_HANDLES";
    case ERROR_UNIDENTIFIED_ERROR:   return "ERROR_UNIDENTIFIED_ERROR";
    case ERROR_NO_USER_SESSION_KEY:  return "ERROR_NO_USER_SESSION_KEY";
    default:                         return "";
      // clang-format on
  }
}

std::string DescribeError(DWORD code) {
  // Codes with the customer bit (29) set belong to applications, which tend
  // to read them in hex.
  if ((code & 0x20000000u) != 0) {
    char hex[48];
    std::snprintf(hex, sizeof hex, "0x%08lx (application-defined)", code);
    return hex;
  }
  std::string out = std::to_string(code);
  if (*ErrorName(code) != '\0') out += std::string(" (") + ErrorName(code) + ")";
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the buffer argument, hence the cast of &text; LocalFree must release it. Ignoring
  // inserts leaves placeholders such as %1 as they are, since no arguments are passed. If there is
  // no text for the code, the number and any name are returned alone.
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (length != 0 && text != nullptr) {
    std::string message(text, length);
    ::LocalFree(text);
    // System messages usually end in "\r\n", which would break the caller's one-line output.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
    if (!message.empty()) out += ": " + message;
  }
  return out;
}

std::wstring Widen(const std::string& text) {
  // The conversion call fails on a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  // The first call only measures, the second fills the string. As the length is passed explicitly,
  // no terminator is counted or written. With flags of 0, invalid UTF-8 is replaced rather than
  // reported.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  // This measures and then fills as Widen does. The last two arguments must be null for CP_UTF8,
  // or the call fails.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string narrow(length, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length,
                        nullptr, nullptr);
  return narrow;
}

}  // namespace ryipcctl
