// handle_census.cpp — see handle_census.h.
#include "support/handle_census.h"

#include <windows.h>

#include <atomic>

namespace testsupport {

int CountOpenHandles() {
  // Shared by every count of the process, so a later count never probes
  // less than an earlier one saw.
  static std::atomic<std::uintptr_t> highestSeen{0};
  constexpr std::uintptr_t kStep = 4;  // handle values are multiples of 4
  int count = 0;
  std::uintptr_t highest = highestSeen.load();
  for (std::uintptr_t value = kStep; value <= highest + kCensusMarginValues * kStep;
       value += kStep) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      if (value > highest) highest = value;
    }
  }
  std::uintptr_t seen = highestSeen.load();
  while (highest > seen && !highestSeen.compare_exchange_weak(seen, highest)) {
  }
  return count;
}

}  // namespace testsupport
