// timeouts.h — how long a test waits for anything before it fails.
#ifndef RYIPC_TESTS_SUPPORT_TIMEOUTS_H_
#define RYIPC_TESTS_SUPPORT_TIMEOUTS_H_

#include <windows.h>

namespace testsupport {

// Every bounded wait of a test lasts at most this long.
constexpr DWORD kActionTimeoutMs = 20000;

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_TIMEOUTS_H_
