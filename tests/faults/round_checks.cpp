// round_checks.cpp — see round_checks.h.
#include "faults/round_checks.h"

#include <psapi.h>

#include <cstdarg>
#include <cstdio>

#include "support/handle_census.h"

namespace testsupport {
namespace {

// A fixed buffer: a crash may come while the heap is in any state.
char currentRound[256] = "none";

// Prints the round and lets the search go on, so the crash still ends the process as it would have
// without this filter. Before the first NameRound the round reads "none".
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  std::fprintf(stderr, "CRASH: exception 0x%08lx in the round %s\n",
               exception->ExceptionRecord->ExceptionCode, currentRound);
  std::fflush(stderr);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (::GetProcessMemoryInfo(::GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters) &&
      counters.PrivateUsage != 0) {
    return counters.PrivateUsage;
  }
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region{};
  // Each step starts where the last region ended, free regions included, and the walk stops when
  // VirtualQuery fails past the top of the user address space. Mapped files and images are not
  // counted, only committed private regions.
  for (const BYTE* address = nullptr;
       ::VirtualQuery(address, &region, sizeof region) == sizeof region;
       address = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  return total;
}

// Returns at once when the first count is already `expected`. Otherwise it takes 20 equal recounts
// in a row, 5 ms apart, so a wrong count is reported after no less than about 100 ms.
int SettledHandleCount(int expected) {
  int count = CountOpenHandles();
  for (int unchanged = 0; count != expected && unchanged < 20;) {
    ::Sleep(5);
    const int next = CountOpenHandles();
    // Any change starts the run of equal counts again.
    unchanged = next == count ? unchanged + 1 : 0;
    count = next;
  }
  return count;
}

void ReportCrashes() { ::SetUnhandledExceptionFilter(ReportCrash); }

void NameRound(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // A longer name is cut to 255 characters and stays terminated.
  std::vsnprintf(currentRound, sizeof currentRound, format, arguments);
  va_end(arguments);
}

}  // namespace testsupport
