// counted_read.h — a whole-buffer read that also tells how many bytes it
// took from the pipe.
#ifndef RYIPC_SRC_DLL_PIPE_COUNTED_READ_H_
#define RYIPC_SRC_DLL_PIPE_COUNTED_READ_H_

#include <windows.h>

namespace ryipc {

// ReadPipeCounted is ReadPipe (transfer.h), with the same arguments and
// results, that also stores in `moved` how many bytes the read took: the
// whole count on success, fewer for a short read, and 0 for a read that
// failed before anything arrived (cancelled, the pipe broken) or that met a
// zero-length message. A message pipe hands such a message over as a read
// of 0 bytes, which fails with ERROR_INVALID_DATA as any short read does;
// only the count tells that nothing of a frame was taken.
bool ReadPipeCounted(HANDLE pipe, void* buffer, DWORD count, HANDLE event, HANDLE cancelEvent,
                     DWORD& moved) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_COUNTED_READ_H_
