// connection_thread.cpp — see connection_thread.h.
#include "connection_thread.h"

#include <process.h>

#include <cstdint>

namespace ryipcctl {

HANDLE StartConnectionThread(unsigned(__stdcall* main)(void*), void* parameter) {
  // Without the flag the size would be the stack's initial commit, and the
  // reservation the image's default.
  const std::uintptr_t thread =
      ::_beginthreadex(nullptr, static_cast<unsigned>(kConnectionStackReserve), main, parameter,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return reinterpret_cast<HANDLE>(thread);
}

}  // namespace ryipcctl
