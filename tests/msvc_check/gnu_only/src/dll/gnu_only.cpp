// Each line below compiles with GCC and clang and is refused by cl.exe; the
// lint must name every one.
#include <cpuid.h>

[[gnu::always_inline]] inline int Twice(int x) { return 2 * x; }
__attribute__((target("sse2"))) int Target(int x) { return x; }

int Probe() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __get_cpuid(1, &a, &b, &c, &d);
  __asm__ __volatile__("" : : "r"(&a) : "memory");
  int sum = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) sum += __builtin_popcount(a >> i);
  return sum + Twice(static_cast<int>(b)) + Target(static_cast<int>(c));
}
