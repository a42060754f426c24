// handle_census.h — counting this process's open handles, to show that an
// operation leaves none behind.
#ifndef RYIPC_TESTS_SUPPORT_HANDLE_CENSUS_H_
#define RYIPC_TESTS_SUPPORT_HANDLE_CENSUS_H_

#include <cstdint>

namespace testsupport {

// CountOpenHandles returns how many handle values of this process name an
// open handle, probing them with GetHandleInformation
// (GetProcessHandleCount is a stub under Wine). Compare two counts taken on
// one thread, with nothing else opening or closing handles in between.
//
// Wine gives a new handle the lowest free value, so new handles never lie
// far beyond the open ones: rather than running through the whole table, the
// probe stops once it has gone kCensusMarginValues values past the highest
// open value it has ever seen (a count that finds a higher one goes on
// from there).
int CountOpenHandles();

constexpr std::uintptr_t kCensusMarginValues = 256;

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_HANDLE_CENSUS_H_
