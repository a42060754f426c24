// ryipc.hpp — C++17 for ryipc: request/reply calls between processes over
// Win32 named pipes, on top of the C exports of ryipc.h. Header-only; link
// the program with ryipc.dll's import library (the CMake package's
// ryipc::ryipc target does).
//
// A client in a few lines:
//
//   #include <ryipc.hpp>
//
//   ryipc::client_options options;
//   options.connect_wait = std::chrono::seconds(5);  // the server may start late
//   options.call_timeout = std::chrono::seconds(2);  // no call waits longer
//   ryipc::client client = ryipc::client::connect(L"my-service", options);
//   client.set_key(ryipc::key(my_16_bytes));       // optional privacy
//
//   std::vector<std::byte> reply = client.call(1, "hello");  // owned reply
//   std::array<std::byte, 512> buffer;
//   std::size_t size = client.call(2, request, buffer);  // caller's buffer
//
// Failures: every fallible operation has two forms. One throws ryipc::error
// (a std::system_error); the other takes a std::error_code& as its last
// argument, is noexcept and sets it. The codes are Win32 codes in
// ryipc::category() (ryipc/error.hpp), comparable with std::errc:
//   std::error_code ec;
//   client.call(1, "hello", ec);
//   if (ec == std::errc::timed_out) ...     // the deadline passed (1460)
//   if (ec.value() == ERROR_ACCESS_DENIED) ...
// A server's handler reports its own failures best as application statuses
// (ryipc::application_status), which no system code can be mistaken for.
//
// Deadlines and out of step: a call that misses its deadline fails with 1460.
// Such a call may have stopped half-way, and the connection would then pass
// the abandoned reply off as the next one's, so the client replaces it:
// before its next call (reconnect_mode::automatic, the default) or when the
// caller says so (reconnect_mode::manual: calls fail with 230 and
// must_reconnect() is true until reconnect()). See ryipc/client.hpp.
//
// Threads: one client may be shared by any number of threads; each call
// gets its own reply (the connection serves one call at a time).
//
// The headers, each of which stands alone:
//   ryipc/error.hpp   error codes, ryipc::error, application statuses
//   ryipc/bytes.hpp   ryipc::bytes_view and ryipc::mutable_bytes_view
//   ryipc/handle.hpp  ryipc::unique_handle, ryipc::unique_event, ryipc::key
//   ryipc/client.hpp  ryipc::client
//   ryipc/identity.hpp  ryipc::client_identity: who a server's client is
//   ryipc/handler.hpp   ryipc::request_context: one request, as a handler
//                       sees it
//   ryipc/server.hpp    ryipc::server: accepts and serves until stop()
#ifndef RYIPC_HPP_
#define RYIPC_HPP_

// In the order of their dependencies, one block each.
#include "ryipc.h"

#include "ryipc/error.hpp"

#include "ryipc/bytes.hpp"

#include "ryipc/handle.hpp"

#include "ryipc/client.hpp"

#include "ryipc/identity.hpp"

#include "ryipc/handler.hpp"

#include "ryipc/server.hpp"

#endif  // RYIPC_HPP_
