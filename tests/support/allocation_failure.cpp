// allocation_failure.cpp — the program's replacement of operator new.
#include "support/allocation_failure.h"

#include <cstdlib>
#include <new>

namespace {

// -1: no failure pending; 0: the next allocation fails.
thread_local int countdown = -1;
thread_local bool failed = false;
thread_local void (*watcher)(void*) = nullptr;
thread_local void* watcherContext = nullptr;

bool ShouldFail() {
  if (countdown < 0) return false;
  if (countdown-- != 0) return false;
  failed = true;
  return true;
}

void* Allocate(std::size_t size) {
  if (watcher != nullptr) watcher(watcherContext);
  if (ShouldFail()) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

}  // namespace

namespace testsupport {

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

}  // namespace testsupport

void* operator new(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
