// cpu_features.cpp — the one CPUID probe of the library.
#include "core/cpu_features.h"

#include "core/compiler.h"

namespace ryipc {
namespace {

CpuFeatures Probe() noexcept {
  CpuFeatures features;
  unsigned registers[4] = {};
  if (!ReadCpuidLeaf1(registers)) return features;
  const unsigned ecx = registers[2];
  const unsigned edx = registers[3];
  // The feature bits of leaf 1, as Intel's and AMD's manuals number them.
  features.sse2 = (edx & (1u << 26)) != 0;
  features.sse41 = (ecx & (1u << 19)) != 0;
  features.pclmulqdq = (ecx & (1u << 1)) != 0;
  features.aesNi = (ecx & (1u << 25)) != 0;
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
