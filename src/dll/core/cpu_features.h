// cpu_features.h — what this CPU can run beyond plain i686, asked once.
#ifndef RYIPC_SRC_DLL_CORE_CPU_FEATURES_H_
#define RYIPC_SRC_DLL_CORE_CPU_FEATURES_H_

namespace ryipc {

// CpuFeatures lists the instruction sets the library has faster code for.
struct CpuFeatures {
  bool sse2 = false;
  bool sse41 = false;
  bool pclmulqdq = false;
  bool aesNi = false;
};

// Cpu returns what CPUID leaf 1 reports. It is asked on the first call and
// kept; any thread may call it at any time, also before the load-time
// initialisers have run.
const CpuFeatures& Cpu() noexcept;

// CpuCanFoldCrc tells whether the CRC-32 can be folded with PCLMULQDQ (the
// folding extracts its result with the SSE4.1 PEXTRD).
inline bool CpuCanFoldCrc() noexcept {
  const CpuFeatures& cpu = Cpu();
  return cpu.pclmulqdq && cpu.sse41 && cpu.sse2;
}

// CpuCanRunAesNi tells whether AES can run on the AES-NI instructions.
inline bool CpuCanRunAesNi() noexcept {
  const CpuFeatures& cpu = Cpu();
  return cpu.aesNi && cpu.sse2;
}

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_CPU_FEATURES_H_
