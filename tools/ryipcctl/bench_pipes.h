// bench_pipes.h — the bare named pipes that `bench` measures ryipc against,
// both ends of each.
//
// Three ways to move the same echo:
// - the plain ping-pong: `size` bytes (at least 1) each way, no framing;
// - the same-calls pipe: a header and the payload each way with the system
//   calls ryipc's call protocol makes (an event made and closed per
//   exchange, a cancellable wait, GetOverlappedResult and ResetEvent after
//   every transfer);
// - the minimal framed pipe: the same bytes and the same writes as ryipc
//   (the header with one WriteFile, a non-empty payload with one more, one
//   ReadFile for each) on one event per connection, made once, with no call
//   the transfer does not need: one that completes at once takes no wait.
#ifndef RYIPC_TOOLS_RYIPCCTL_BENCH_PIPES_H_
#define RYIPC_TOOLS_RYIPCCTL_BENCH_PIPES_H_

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "unique_handle.h"

namespace ryipcctl {

// Which end of an exchange: the client writes first, the server reads.
enum class Side { kClient, kServer };

// PlainTransfer moves exactly `size` bytes, in as many reads or writes as
// the pipe takes, the way a careful plain pipe program moves a buffer.
bool PlainTransfer(HANDLE pipe, void* buffer, DWORD size, bool write, HANDLE event);

// SameCallsExchange is one request and reply as ryipc's call protocol moves
// them, without framing, checksum or registry. The request's payload is
// `request`, the reply's lands in `reply` (an echo server passes the same
// buffer for both).
bool SameCallsExchange(HANDLE pipe, std::uint8_t* header, std::uint8_t* request,
                       std::uint8_t* reply, DWORD size, Side side);

// MinimalFramedExchange is one request and reply with the same writes on the
// connection's own `event`.
bool MinimalFramedExchange(HANDLE pipe, HANDLE event, std::uint8_t* header, std::uint8_t* request,
                           std::uint8_t* reply, DWORD size, Side side);

// ServeBarePipe makes `connections` instances of "\\.\pipe\<name>", sets
// `ready`, and runs `serve(instance, event)` on a thread per instance once
// its client has connected; `event` is that connection's own, for its
// transfers. Returns once every connection has ended.
void ServeBarePipe(const std::wstring& name, DWORD connections, HANDLE ready,
                   const std::function<void(HANDLE instance, HANDLE event)>& serve);

// OpenBarePipe opens the client end of "\\.\pipe\<name>" for overlapped
// I/O, waiting while the server is not yet listening; INVALID_HANDLE_VALUE
// when it cannot.
ryipc::UniqueHandle OpenBarePipe(const std::wstring& name);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_BENCH_PIPES_H_
