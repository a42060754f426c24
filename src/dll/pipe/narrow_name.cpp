// narrow_name.cpp — the strict conversion of a narrow name.
#include "pipe/narrow_name.h"

namespace ryipc {

bool WidenName(const char* name, UINT codePage, std::wstring& wide) {
  // The terminating NUL is converted too, so that a lead byte just before it
  // counts as one without its trail byte.
  const int length = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name, -1, &wide[0], length) != length) {
    return false;
  }
  wide.resize(static_cast<std::size_t>(length) - 1);  // without the NUL
  return true;
}

}  // namespace ryipc
