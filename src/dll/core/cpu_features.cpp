// cpu_features.cpp — the one CPUID probe of the library.
#include "core/cpu_features.h"

#include <cpuid.h>

namespace ryipc {
namespace {

CpuFeatures Probe() noexcept {
  CpuFeatures features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
  features.sse2 = (edx & bit_SSE2) != 0;
  features.sse41 = (ecx & bit_SSE4_1) != 0;
  features.pclmulqdq = (ecx & bit_PCLMUL) != 0;
  features.aesNi = (ecx & bit_AES) != 0;
  return features;
}

}  // namespace

const CpuFeatures& Cpu() noexcept {
  // A function-local static: built on first use, thread-safe, and so valid
  // whichever load-time initialiser asks first.
  static const CpuFeatures features = Probe();
  return features;
}

}  // namespace ryipc
