// skip_unless_supported.h — skipping the cases of an implementation that
// this CPU cannot run.
#ifndef RYIPC_TESTS_UNIT_SKIP_UNLESS_SUPPORTED_H_
#define RYIPC_TESTS_UNIT_SKIP_UNLESS_SUPPORTED_H_

#include <gtest/gtest.h>

// SKIP_UNLESS_SUPPORTED is GTEST_SKIP() with the missing instructions when
// this CPU cannot run `implementation`, an entry of an implementation table
// (with `name` and `needs`) for which Supported() is declared beside it.
#define SKIP_UNLESS_SUPPORTED(implementation)                                      \
  do {                                                                             \
    if (!Supported(implementation)) {                                              \
      GTEST_SKIP() << (implementation).name << " needs " << (implementation).needs \
                   << ", which this CPU lacks";                                    \
    }                                                                              \
  } while (0)

#endif  // RYIPC_TESTS_UNIT_SKIP_UNLESS_SUPPORTED_H_
