// error.h — the exceptions that report a failed Win32 call while a server is
// being built. Their rendering as text is error_text.h's, for a reader of
// them; the library reads nothing of them but WindowsError::errorCode.
#ifndef RYIPC_SRC_DLL_CORE_ERROR_H_
#define RYIPC_SRC_DLL_CORE_ERROR_H_

#include <windows.h>

#include <exception>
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

// FilteredWriter hands every character written to it to `filter`, which
// appends it to `container`, one at a time, so the container is up to date
// after every insertion. Once the filter refuses a character the writer is
// bad and takes nothing more. It is no stream: the library carries no
// stream code for text that only a reader of an exception looks at.
template <typename Container, typename Filter>
class FilteredWriter {
 public:
  // The writer appends to `container`, which must outlive it, through a
  // copy of `filter`.
  FilteredWriter(Container& container, const Filter& filter)
      : filter(filter), container(&container) {}

  FilteredWriter& operator<<(wchar_t ch) {
    if (!bad_ && !filter.apply(*container, ch)) bad_ = true;
    return *this;
  }
  FilteredWriter& operator<<(const wchar_t* text) {
    for (; text != nullptr && *text != L'\0'; ++text) *this << *text;
    return *this;
  }

  bool good() const noexcept { return !bad_; }
  bool bad() const noexcept { return bad_; }

  // The filter's state carries on from character to character.
  Filter filter;
  // Not owned; never null.
  Container* container;

 private:
  bool bad_ = false;
};

// DetailStream is the indenting writer that every Exception carries.
using DetailStream = FilteredWriter<std::wstring, AddSpacesAfterLF<2, 0>>;

// Exception is the base of the library's exceptions. They are thrown only
// while a server is being built (pipe_factory.cpp) and are caught before any
// export returns (server.cpp); the library itself reads nothing from them
// but WindowsError::errorCode, and their text (the detail stream, and
// Print and SystemErrorText in error_text.h) is for a reader of the
// exception, as the tests are.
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

  // The Win32 error code.
  DWORD errorCode;
};

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_ERROR_H_
