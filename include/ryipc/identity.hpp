// ryipc/identity.hpp — who is at the other end of a server-side connection.
// Part of ryipc.hpp; include that.
#ifndef RYIPC_IDENTITY_HPP_
#define RYIPC_IDENTITY_HPP_

#include <windows.h>

#include <system_error>

#include "ryipc.h"
#include "ryipc/error.hpp"

namespace ryipc {

// client_identity is the client of a server-side connection as the system
// recorded it when the client opened the pipe: its process, its session and,
// where the system tells it, its user. A default-constructed one names no
// process (process_id() 0) and no user. Plain data: copy it freely.
class client_identity {
 public:
  client_identity() noexcept : raw_() { raw_.size = sizeof raw_; }
  // The identity that RyIpcGetClientIdentity filled in.
  explicit client_identity(const RyIpcClientIdentity& raw) noexcept : raw_(raw) {}

  // process_id is the client's process id; a client on another machine
  // gives its own machine's id, which says nothing here.
  DWORD process_id() const noexcept { return raw_.processId; }
  // session_id is the Terminal Services session of the client's process.
  DWORD session_id() const noexcept { return raw_.sessionId; }
  // has_user tells whether user() is known.
  bool has_user() const noexcept { return (raw_.flags & RYIPC_IDENTITY_USER) != 0; }
  // user is the client's user SID, or null when has_user() is false. It
  // points into this object and lives as long as it.
  PSID user() const noexcept {
    return has_user() ? const_cast<BYTE*>(raw_.userSid) : nullptr;  // PSID is not const
  }
  // native is the record as RyIpcGetClientIdentity filled it.
  const RyIpcClientIdentity& native() const noexcept { return raw_; }

 private:
  RyIpcClientIdentity raw_;
};

// identify reads the identity of the client of `connection`, a server-side
// handle (also from inside a handler serving it). Errors: 6 for a handle
// that is not an open server-side connection, else the system's code.
// Any thread.
inline client_identity identify(ClientHandle connection, std::error_code& ec) noexcept {
  RyIpcClientIdentity raw{};
  raw.size = sizeof raw;
  if (!RyIpcGetClientIdentity(connection, &raw)) {
    ec = last_error();
    return client_identity();
  }
  ec.clear();
  return client_identity(raw);
}

// identify without the error code: throws ryipc::error.
inline client_identity identify(ClientHandle connection) {
  std::error_code ec;
  client_identity identity = identify(connection, ec);
  detail::throw_if(ec, "ryipc::identify");
  return identity;
}

}  // namespace ryipc

#endif  // RYIPC_IDENTITY_HPP_
