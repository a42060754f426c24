// error.h — the exceptions that report a failed Win32 call while a server is
// being built, and the small streams that render them as text.
#ifndef RYIPC_SRC_DLL_CORE_ERROR_H_
#define RYIPC_SRC_DLL_CORE_ERROR_H_

#include <windows.h>

#include <exception>
#include <ostream>
#include <streambuf>
#include <string>

namespace ryipc {

// AddSpacesAfterLF is the filter of a ContainerStreamBuf that indents every
// line by `Spaces` spaces, the first line included: the spaces go in front of
// the first character of each line, so a line feed at the very end of the
// text is not followed by spaces until another character arrives. Carriage
// returns are ordinary characters. `Unused` plays no part; every use passes 0.
// Only the details of an Exception use it (AddSpacesAfterLF<2, 0>).
template <int Spaces, int Unused>
struct AddSpacesAfterLF {
  // apply appends `ch` to `container`, preceded by the indent when `ch`
  // begins a line. It always returns true.
  template <typename Container>
  bool apply(Container& container, wchar_t ch) {
    const bool isLineFeed = ch == L'\n';
    if (atLineStart) {
      for (int i = 0; i < Spaces; ++i) container.push_back(L' ');
    }
    atLineStart = isLineFeed;
    container.push_back(ch);
    return true;
  }

  // True when the next character begins a line.
  bool atLineStart = true;
};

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

// DetailStream is the indenting stream that every Exception carries.
using DetailStreamBuf =
    ContainerStreamBuf<std::wstring, std::char_traits<wchar_t>, AddSpacesAfterLF<2, 0>>;
using DetailStream = OStreamT<DetailStreamBuf>;

// Exception is the base of the library's exceptions. They are thrown only
// while a server is being built (pipe_factory.cpp) and are caught before any
// export returns (server.cpp); the library itself reads nothing from them
// but WindowsError::errorCode, and their text (print, the detail stream,
// SystemErrorText) is for a reader of the exception, as the tests are.
// The std::exception part carries no message of its own.
class Exception : public std::exception {
 public:
  // Stores `text`, which is neither copied nor owned: it must outlive the
  // exception (a string literal). It may be null.
  explicit Exception(const char* text);
  // The copy shares `text`, copies `details`, and gets a detailStream of its
  // own, bound to its own details and continuing the source's line state.
  Exception(const Exception& other);
  Exception& operator=(const Exception&) = delete;
  ~Exception() override;

  // what returns `text`, or "" when it is null.
  const char* what() const noexcept override;

  // print writes what() into `out` as a narrow string, or nothing when it
  // is empty.
  virtual void print(std::wostream& out) const;

  // The narrow message; may be null.
  const char* text;
  // What has been written into detailStream; declared first, so it is built
  // before the stream and destroyed after it.
  std::wstring details;
  // Appends to `details`, indenting every line by two spaces.
  DetailStream detailStream;
};

// WindowsError reports a failed Win32 call by its error code. Every one the
// library throws is built from GetLastError() read right after the call, and
// has an empty what().
class WindowsError : public Exception {
 public:
  explicit WindowsError(DWORD errorCode);
  WindowsError(const WindowsError& other) = default;

  // print writes what(), as Exception::print does, then the rendering of
  // errorCode (see SystemErrorText) with the fallback prefix "WinAPI Error ".
  void print(std::wostream& out) const override;

  // The Win32 error code.
  DWORD errorCode;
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
std::wostream& operator<<(std::wostream& out, const SystemErrorText& value);

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_ERROR_H_
