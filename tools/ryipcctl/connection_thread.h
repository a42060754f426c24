// connection_thread.h — the threads that serve one connection each, made
// with a small stack, so that the connections a server holds are bounded by
// the pipe and by memory rather than by the address space of a 32-bit
// process.
#ifndef RYIPC_TOOLS_RYIPCCTL_CONNECTION_THREAD_H_
#define RYIPC_TOOLS_RYIPCCTL_CONNECTION_THREAD_H_

#include <windows.h>

#include <cstddef>

namespace ryipcctl {

// kConnectionStackReserve is the address space each connection thread
// reserves for its stack. A thread with the image's default reserves 2 MiB,
// so a 32-bit server runs out of address space near a thousand of them;
// this is room enough for the library's call path (its buffers live on the
// heap), the handlers and the log, many times over.
constexpr std::size_t kConnectionStackReserve = 128 * 1024;

// StartConnectionThread runs `main(parameter)` on a new thread whose stack
// reserves kConnectionStackReserve (the C runtime's thread start, since the
// thread uses the runtime). Returns the thread's handle, which the caller
// owns, or null with the last error set.
HANDLE StartConnectionThread(unsigned(__stdcall* main)(void*), void* parameter);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_CONNECTION_THREAD_H_
