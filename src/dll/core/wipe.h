// wipe.h — clearing memory that held plaintext, keystream or a key schedule
// before it goes out of scope or is freed.
#ifndef RYIPC_SRC_DLL_CORE_WIPE_H_
#define RYIPC_SRC_DLL_CORE_WIPE_H_

#include <cstddef>

#include "core/compiler.h"

namespace ryipc {

// WipeMemory sets the `size` bytes at `bytes` to zero with stores that the
// optimiser keeps although nothing reads the bytes again. A memset, unlike
// SecureZeroMemory's byte loop, runs at the speed of the machine on a
// 64 KiB buffer.
inline void WipeMemory(void* bytes, std::size_t size) noexcept {
  if (size == 0) return;
  ZeroKeepingStores(bytes, size);
}

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_WIPE_H_
