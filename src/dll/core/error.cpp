// error.cpp — the exceptions' construction, copy and message.
#include "core/error.h"

namespace ryipc {

Exception::Exception(const char* text)
    : text(text), details(), detailStream(details, AddSpacesAfterLF<2, 0>{true}) {}

// A memberwise copy would leave detailStream pointing at the source's details, so it is rebuilt
// here around the copied filter.
Exception::Exception(const Exception& other)
    : std::exception(other),
      text(other.text),
      details(other.details),
      detailStream(details, other.detailStream.filter) {}

Exception::~Exception() = default;

// Print dereferences the result unchecked, so a null text must become "".
const char* Exception::what() const noexcept { return text != nullptr ? text : ""; }

WindowsError::WindowsError(DWORD errorCode) : Exception(nullptr), errorCode(errorCode) {}

}  // namespace ryipc
