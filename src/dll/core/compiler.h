// compiler.h — the few things the library asks of its compiler beyond
// standard C++, spelled once for GCC and clang (MinGW-w64, clang-cl) and
// once for Microsoft's cl.exe, so that no other file names a compiler's
// own extension.
#ifndef RYIPC_SRC_DLL_CORE_COMPILER_H_
#define RYIPC_SRC_DLL_CORE_COMPILER_H_

#include <cstddef>
#include <cstring>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace ryipc {

// ZeroKeepingStores sets the `size` bytes at `bytes` to zero with stores
// that the optimiser keeps although nothing reads the bytes again: a plain
// memset before a free or at the end of a scope is a dead store to the
// compiler and may be dropped.
inline void ZeroKeepingStores(void* bytes, std::size_t size) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
  // cl.exe has no inline assembly on x64. It cannot see through a volatile
  // function pointer, so it cannot tell that this call only stores.
  static void* (*const volatile keptMemset)(void*, int, std::size_t) = std::memset;
  keptMemset(bytes, 0, size);
#else
  // The empty asm claims to read all memory through `bytes`.
  std::memset(bytes, 0, size);
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
#endif
}

// ReadCpuidLeaf1 stores what CPUID leaf 1 reports in `registers` (EAX, EBX,
// ECX, EDX) and returns true, or returns false, leaving them as they were,
// when the CPU has no such leaf.
inline bool ReadCpuidLeaf1(unsigned registers[4]) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
  int highest[4];
  __cpuid(highest, 0);
  if (highest[0] < 1) return false;
  int leaf[4];
  __cpuid(leaf, 1);
  for (int i = 0; i < 4; ++i) registers[i] = static_cast<unsigned>(leaf[i]);
  return true;
#else
  return __get_cpuid(1, &registers[0], &registers[1], &registers[2], &registers[3]) != 0;
#endif
}

}  // namespace ryipc

#if defined(_MSC_VER) && !defined(__clang__)

// cl.exe: every intrinsic may be used in any function, so no function needs
// a target; it realigns a 32-bit frame that holds __m128i values itself;
// it has no unroll pragma (the loops marked have constant trip counts).
#define RYIPC_ALWAYS_INLINE __forceinline
#define RYIPC_TARGET(features)
#define RYIPC_ALIGN_STACK
#define RYIPC_UNROLL(count)

#else

// GCC and clang build an intrinsic only in a function whose target has the
// instruction set, so only that code needs the CPU check before it runs.
// A 32-bit Windows caller may enter with a 4-byte aligned stack, which the
// entry points of vector code realign.
#define RYIPC_ALWAYS_INLINE [[gnu::always_inline]] inline
#define RYIPC_TARGET(features) __attribute__((target(features)))
#define RYIPC_ALIGN_STACK __attribute__((force_align_arg_pointer))
#define RYIPC_PRAGMA(text) _Pragma(#text)
#define RYIPC_UNROLL(count) RYIPC_PRAGMA(GCC unroll count)

#endif

#endif  // RYIPC_SRC_DLL_CORE_COMPILER_H_
