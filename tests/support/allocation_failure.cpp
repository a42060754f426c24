// allocation_failure.cpp — the program's replacement of operator new and
// delete: failing allocations (allocation_failure.h) and recording what
// freed blocks held (freed_blocks.h).
#include "support/allocation_failure.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/freed_blocks.h"

namespace {

// -1: no failure pending; 0: the next allocation fails.
thread_local int countdown = -1;
// Stays set after the failure has been dealt out, until the next ScopedAllocationFailure on this
// thread clears it.
thread_local bool failed = false;
thread_local void (*watcher)(void*) = nullptr;
thread_local void* watcherContext = nullptr;

// With a countdown of 2, two allocations pass and the third fails. That one leaves the countdown
// at -1, so later allocations succeed again.
bool ShouldFail() {
  if (countdown < 0) return false;
  if (countdown-- != 0) return false;
  failed = true;
  return true;
}

// Of every thread: a block may go on another thread than the one it came
// from.
std::atomic<long> liveBlocks{0};

// The watcher runs first and so also sees allocations that are about to fail. It must not use
// operator new itself, or it would be entered again from here.
void* Allocate(std::size_t size) {
  if (watcher != nullptr) watcher(watcherContext);
  if (ShouldFail()) return nullptr;
  // At least one byte is requested, so a null result can only mean failure.
  void* const block = std::malloc(size != 0 ? size : 1);
  if (block != nullptr) ++liveBlocks;
  return block;
}

// Recording is a fixed array, since recording must not allocate.
thread_local bool recording = false;
// May exceed kMaxBlocks: further blocks are counted but not stored.
thread_local std::size_t freedCount = 0;
thread_local testsupport::FreedBlock freed[testsupport::ScopedFreedBlocks::kMaxBlocks];

// The contents have to be examined before std::free, after which they may no longer be read.
void Free(void* block) {
  if (block != nullptr && recording) {
    if (freedCount < testsupport::ScopedFreedBlocks::kMaxBlocks) {
      const std::size_t size = _msize(block);
      const auto* bytes = static_cast<const unsigned char*>(block);
      bool allZero = true;
      for (std::size_t i = 0; i < size && allZero; ++i) allZero = bytes[i] == 0;
      freed[freedCount] = {block, size, allZero};
    }
    ++freedCount;
  }
  if (block != nullptr) --liveBlocks;
  std::free(block);
}

}  // namespace

namespace testsupport {

// The countdown is one slot per thread, so a nested instance replaces the outer one's, and its end
// disarms both.
ScopedAllocationFailure::ScopedAllocationFailure(int skip) {
  countdown = skip;
  failed = false;
}
ScopedAllocationFailure::~ScopedAllocationFailure() { countdown = -1; }
bool ScopedAllocationFailure::Failed() const { return failed; }

ScopedAllocationWatch::ScopedAllocationWatch(void (*watch)(void*), void* context) {
  watcherContext = context;
  watcher = watch;
}
ScopedAllocationWatch::~ScopedAllocationWatch() {
  watcher = nullptr;
  watcherContext = nullptr;
}

// Entries of an earlier recording stay in the array; only those below the new count belong to this
// one.
ScopedFreedBlocks::ScopedFreedBlocks() {
  freedCount = 0;
  recording = true;
}
ScopedFreedBlocks::~ScopedFreedBlocks() { recording = false; }
// Counts over all threads since the program started, so only the difference between two readings
// tells of a leak.
long LiveAllocations() { return liveBlocks.load(); }

std::size_t ScopedFreedBlocks::Count() const { return freedCount; }
// `index` must be below both Count() and kMaxBlocks; it is not checked.
FreedBlock ScopedFreedBlocks::At(std::size_t index) const { return freed[index]; }

}  // namespace testsupport

// A forced failure and a real one look alike to the caller: both throw std::bad_alloc.
void* operator new(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// Each form of delete ends in Free, matching the malloc in Allocate and keeping the live count
// balanced.
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }
