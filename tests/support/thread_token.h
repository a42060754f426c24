// thread_token.h — which token, if any, the calling thread holds, to tell
// whether an identity came back after an impersonation.
#ifndef RYIPC_TESTS_SUPPORT_THREAD_TOKEN_H_
#define RYIPC_TESTS_SUPPORT_THREAD_TOKEN_H_

#include <windows.h>

namespace testsupport {

// ThreadTokenId is the id of the calling thread's token (the token object,
// not only its owner), or 0 when the thread has none.
ULONGLONG ThreadTokenId();

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_THREAD_TOKEN_H_
