// allocation_failure.h — makes one allocation of the calling thread fail,
// so tests reach the library's out-of-memory paths, or watches every one.
// Only programs that compile allocation_failure.cpp in (it replaces
// operator new) can use them.
#ifndef RYIPC_TESTS_SUPPORT_ALLOCATION_FAILURE_H_
#define RYIPC_TESTS_SUPPORT_ALLOCATION_FAILURE_H_

namespace testsupport {

// ScopedAllocationFailure lets `skip` further allocations of this thread
// succeed and makes the next one fail (operator new throws std::bad_alloc,
// the nothrow form returns null). It fails one allocation at most.
class ScopedAllocationFailure {
 public:
  explicit ScopedAllocationFailure(int skip);
  ~ScopedAllocationFailure();
  ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
  ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
  // Failed tells whether the failure has happened.
  bool Failed() const;
};

// ScopedAllocationWatch calls `watch(context)` at every allocation of this
// thread while it lives, before the allocation is made (or failed): a way
// to see the state that code between its allocations leaves visible.
class ScopedAllocationWatch {
 public:
  ScopedAllocationWatch(void (*watch)(void* context), void* context);
  ~ScopedAllocationWatch();
  ScopedAllocationWatch(const ScopedAllocationWatch&) = delete;
  ScopedAllocationWatch& operator=(const ScopedAllocationWatch&) = delete;
};

// LiveAllocations is how many blocks operator new has handed out, on any
// thread, that are not deleted yet. A count that comes back to where it
// was shows that whatever was allocated in between went again.
long LiveAllocations();

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_ALLOCATION_FAILURE_H_
