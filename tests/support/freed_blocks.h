// freed_blocks.h — what the blocks that this thread frees hold at the moment
// they are freed, so that tests can see that memory was wiped before it was
// let go. Only programs that compile allocation_failure.cpp in (it replaces
// operator new and delete) can use it.
#ifndef RYIPC_TESTS_SUPPORT_FREED_BLOCKS_H_
#define RYIPC_TESTS_SUPPORT_FREED_BLOCKS_H_

#include <cstddef>

namespace testsupport {

// FreedBlock is one block freed with operator delete: where it was, its
// size as the heap knows it, and whether every byte of it was 0 when it was
// freed.
struct FreedBlock {
  const void* address;
  std::size_t size;
  bool allZero;
};

// ScopedFreedBlocks records the blocks this thread frees while it lives, up
// to kMaxBlocks of them (the first ones). One at a time per thread.
class ScopedFreedBlocks {
 public:
  static constexpr std::size_t kMaxBlocks = 64;
  ScopedFreedBlocks();
  ~ScopedFreedBlocks();
  ScopedFreedBlocks(const ScopedFreedBlocks&) = delete;
  ScopedFreedBlocks& operator=(const ScopedFreedBlocks&) = delete;
  // Count is how many blocks were freed, recorded or not.
  std::size_t Count() const;
  // At is the recorded block `index` (below Count() and kMaxBlocks).
  FreedBlock At(std::size_t index) const;
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_FREED_BLOCKS_H_
