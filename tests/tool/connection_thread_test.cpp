// connection_thread_test.cpp — the stack that `ryipcctl serve` gives each
// connection's thread, measured from inside such a thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>

#include "connection_thread.h"
#include "support/platform.h"
#include "unique_handle.h"

namespace {

// ThreadStack is what a connection thread finds out about its own stack.
struct ThreadStack {
  std::size_t reserved = 0;  // from the start of the reservation to the stack's top
  bool ran = false;
};

unsigned __stdcall MeasureStack(void* parameter) {
  auto& stack = *static_cast<ThreadStack*>(parameter);
  // The committed pages around this local run up to the stack's top; the
  // reservation starts at their allocation's base.
  MEMORY_BASIC_INFORMATION region{};
  ::VirtualQuery(&region, &region, sizeof region);
  const char* top = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  stack.reserved = static_cast<std::size_t>(top - static_cast<const char*>(region.AllocationBase));
  stack.ran = true;
  return 0;
}

ThreadStack MeasureConnectionThread() {
  ThreadStack stack;
  const ryipc::UniqueHandle thread(ryipcctl::StartConnectionThread(MeasureStack, &stack));
  EXPECT_TRUE(thread.IsValid()) << ::GetLastError();
  if (thread.IsValid()) ::WaitForSingleObject(thread.Get(), INFINITE);
  return stack;
}

// The reservation of a thread made without a size: the image's default.
std::size_t ImageDefaultReserve() {
  const auto* image = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  return static_cast<std::size_t>(nt->OptionalHeader.SizeOfStackReserve);
}

// Wine rounds every reservation up to 1 MiB, which is still half of the
// default 2 MiB: a thread made with the default shows here too.
TEST(ConnectionThreadTest, ReservesLessThanTheImagesDefaultStack) {
  const ThreadStack stack = MeasureConnectionThread();
  ASSERT_TRUE(stack.ran);
  EXPECT_LT(stack.reserved, ImageDefaultReserve());
}

TEST(ConnectionThreadTest, ReservesTheSmallStackItAsksFor) {
  SKIP_UNDER_WINE("Wine reserves at least 1 MiB for every thread's stack");
  const ThreadStack stack = MeasureConnectionThread();
  ASSERT_TRUE(stack.ran);
  // The system rounds a reservation up to its allocation granularity.
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const std::size_t granularity = system.dwAllocationGranularity;
  EXPECT_LE(stack.reserved,
            (ryipcctl::kConnectionStackReserve + granularity - 1) / granularity * granularity);
}

}  // namespace
