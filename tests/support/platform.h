// platform.h — whether the tests run under Wine, which reproduces most of
// the Win32 behaviour the library relies on but not all of it. A check
// that Wine cannot show skips there, naming Wine, and runs for real on
// Windows; it never passes for a behaviour that did not run.
#ifndef RYIPC_TESTS_SUPPORT_PLATFORM_H_
#define RYIPC_TESTS_SUPPORT_PLATFORM_H_

#include <gtest/gtest.h>

namespace testsupport {

// WineVersion returns Wine's version ("8.0") when this process runs under
// Wine, read from ntdll's wine_get_version, else null.
const char* WineVersion();

}  // namespace testsupport

// SKIP_UNDER_WINE skips the running test under Wine, saying which Wine and
// why the behaviour cannot be shown there; on Windows it does nothing.
#define SKIP_UNDER_WINE(why)                                                \
  do {                                                                      \
    if (const char* wine = ::testsupport::WineVersion(); wine != nullptr) { \
      GTEST_SKIP() << "Wine " << wine << " cannot show this: " << why;      \
    }                                                                       \
  } while (0)

#endif  // RYIPC_TESTS_SUPPORT_PLATFORM_H_
