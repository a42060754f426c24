// thread_token.cpp — see thread_token.h.
#include "support/thread_token.h"

#include "unique_handle.h"

namespace testsupport {

ULONGLONG ThreadTokenId() {
  HANDLE opened = nullptr;
  // TRUE makes the access check use the process's identity, since an impersonated one may not be
  // allowed to open the token.
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &opened)) return 0;
  const ryipc::UniqueHandle token(opened);
  TOKEN_STATISTICS statistics{};
  DWORD length = 0;
  if (!::GetTokenInformation(token.Get(), TokenStatistics, &statistics, sizeof statistics,
                             &length)) {
    return 0;
  }
  // HighPart is signed, so it goes through DWORD first; parts 1 and 2 give 0x100000002.
  return (ULONGLONG{static_cast<DWORD>(statistics.TokenId.HighPart)} << 32) |
         statistics.TokenId.LowPart;
}

}  // namespace testsupport
