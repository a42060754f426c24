// error_text.h — an exception of the library, and a Win32 code, written as
// text into a wide stream, and the small stream types that append to a
// container through a filter. For a reader of an exception (the tests): the
// library itself never includes this header, so it carries no stream code.
#ifndef RYIPC_SRC_DLL_CORE_ERROR_TEXT_H_
#define RYIPC_SRC_DLL_CORE_ERROR_TEXT_H_

#include <windows.h>

#include <ostream>
#include <streambuf>

#include "core/error.h"
#include "core/scoped.h"

namespace ryipc {

// ContainerStreamBuf is a wide stream buffer that hands every character
// written to it to `filter`, which appends it to `container`. It has no get
// area and no put area, so each character reaches overflow on its own and the
// container is up to date after every insertion, with no flush.
template <typename Container, typename Traits, typename Filter>
class ContainerStreamBuf : public std::basic_streambuf<wchar_t, Traits> {
 public:
  using container_type = Container;
  using filter_type = Filter;
  using int_type = typename std::basic_streambuf<wchar_t, Traits>::int_type;

  // The buffer appends to `container`, which must outlive it, through a copy
  // of `filter`.
  ContainerStreamBuf(Container& container, const Filter& filter)
      : filter(filter), container(&container) {}
  ~ContainerStreamBuf() override = default;

  // overflow passes `ch` to the filter and returns `ch`, or end-of-file when
  // the filter refused it (the stream then sets its error state). For the
  // end-of-file value itself it appends nothing and returns 0, which is not
  // end-of-file.
  int_type overflow(int_type ch) override {
    if (Traits::eq_int_type(ch, Traits::eof())) return int_type(0);
    if (!filter.apply(*container, Traits::to_char_type(ch))) return Traits::eof();
    return ch;
  }

  // The filter's state carries on from character to character.
  Filter filter;
  // Not owned; never null.
  Container* container;
};

// OStreamT is a wide output stream that owns its stream buffer, a `StreamBuf`
// built from a container and a filter (see ContainerStreamBuf).
template <typename StreamBuf>
class OStreamT : public std::basic_ostream<wchar_t> {
 public:
  // The stream writes into `container`, which must outlive it, through a
  // copy of `filter`.
  OStreamT(typename StreamBuf::container_type& container,
           const typename StreamBuf::filter_type& filter)
      : std::basic_ostream<wchar_t>(nullptr), buffer_(container, filter) {
    // The buffer member is built only after the stream base, so it is
    // attached here; rdbuf also clears the bad state that a null buffer set.
    this->rdbuf(&buffer_);
  }
  ~OStreamT() override = default;

  // buffer returns the stream's own buffer (its filter holds the line state).
  const StreamBuf& buffer() const noexcept { return buffer_; }

 private:
  StreamBuf buffer_;
};

// SystemErrorText renders a Win32 error code when inserted into a wide
// stream: the system's message for the code (from FormatMessageW, in the
// default language, its closing line break included), or else
// `fallbackPrefix` followed by the code. Below 0x40000000 the code is written
// in the stream's current base (decimal unless the caller changed it); from
// there on its top bits are set, which reads best in hexadecimal, so it is
// written in hexadecimal and the stream is left in decimal mode.
struct SystemErrorText {
  DWORD errorCode;
  // Narrow; must not be null.
  const char* fallbackPrefix;
};

// operator<< writes the rendering of `value` into `out` and returns `out`.
// A failure of FormatMessageW is not reported: it selects the fallback.
inline std::wostream& operator<<(std::wostream& out, const SystemErrorText& value) {
  // The system allocates the text, and inserts are not expanded: system
  // messages with %1 and the like come out as written.
  constexpr DWORD kFormatFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  static_assert(kFormatFlags == 0x1300, "allocate, ignore inserts, from system");
  constexpr DWORD kDefaultLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
  static_assert(kDefaultLanguage == 0x0400, "the user's default language");
  // Codes from here on have a severity bit set: not plain Win32 errors.
  constexpr DWORD kFirstFlaggedCode = 0x40000000;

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

// Print writes what() of `exception` into `out` as a narrow string, or
// nothing when it is empty; for a WindowsError it then writes the rendering
// of errorCode with the fallback prefix "WinAPI Error ".
inline void Print(const Exception& exception, std::wostream& out) {
  const char* const message = exception.what();
  if (*message != '\0') out << message;
  if (const auto* error = dynamic_cast<const WindowsError*>(&exception)) {
    out << SystemErrorText{error->errorCode, "WinAPI Error "};
  }
}

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_ERROR_TEXT_H_
