// platform.h — the few Win32 names that the frame checks, the CRC-32, the
// cipher and the payload code use. On Windows it is windows.h itself; on
// any other host (the sanitizer and fuzzing build, tests/host) it gives
// those names their Win32 meaning, so that the same sources build there
// without windows.h.
#ifndef RYIPC_SRC_DLL_CORE_PLATFORM_H_
#define RYIPC_SRC_DLL_CORE_PLATFORM_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <cstddef>
#include <cstdint>

using DWORD = std::uint32_t;
using BYTE = std::uint8_t;

// The system error codes that code returns, with their Win32 values.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_NO_USER_SESSION_KEY = 1394;

// SecureZeroMemory writes through a volatile pointer, so that, like the
// Win32 one, it is not dropped as a dead store before a free.
inline void SecureZeroMemory(void* destination, std::size_t size) noexcept {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(destination);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}
#endif

#endif  // RYIPC_SRC_DLL_CORE_PLATFORM_H_
