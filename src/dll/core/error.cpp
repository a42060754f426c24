// error.cpp — the exceptions' messages and the rendering of Win32 codes.
#include "core/error.h"

#include "core/scoped.h"

namespace ryipc {
namespace {

// The system allocates the text, and inserts are not expanded: system
// messages with %1 and the like come out as written.
constexpr DWORD kFormatFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
static_assert(kFormatFlags == 0x1300, "allocate, ignore inserts, from system");

constexpr DWORD kDefaultLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
static_assert(kDefaultLanguage == 0x0400, "the user's default language");

// Codes from here on have a severity bit set: not plain Win32 errors.
constexpr DWORD kFirstFlaggedCode = 0x40000000;

}  // namespace

Exception::Exception(const char* text)
    : text(text), details(), detailStream(details, AddSpacesAfterLF<2, 0>{true}) {}

Exception::Exception(const Exception& other)
    : std::exception(other),
      text(other.text),
      details(other.details),
      detailStream(details, other.detailStream.buffer().filter) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return text != nullptr ? text : ""; }

void Exception::print(std::wostream& out) const {
  const char* const message = what();
  if (*message != '\0') out << message;
}

WindowsError::WindowsError(DWORD errorCode) : Exception(nullptr), errorCode(errorCode) {}

void WindowsError::print(std::wostream& out) const {
  Exception::print(out);
  out << SystemErrorText{errorCode, "WinAPI Error "};
}

std::wostream& operator<<(std::wostream& out, const SystemErrorText& value) {
  wchar_t* message = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the
  // address of the block, hence the cast of a pointer to the pointer.
  if (::FormatMessageW(kFormatFlags, nullptr, value.errorCode, kDefaultLanguage,
                       reinterpret_cast<wchar_t*>(&message), 0, nullptr) != 0) {
    const ScopedLocalMemory<wchar_t> owner(message);
    out << owner.get();
    return out;
  }
  out << value.fallbackPrefix;
  if (value.errorCode < kFirstFlaggedCode) {
    out << value.errorCode;
  } else {
    out << std::hex << value.errorCode << std::dec;
  }
  return out;
}

}  // namespace ryipc
