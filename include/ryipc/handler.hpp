// ryipc/handler.hpp — what a ryipc::server's handler sees of one request, and
// how it answers. Part of ryipc.hpp; include that.
#ifndef RYIPC_HANDLER_HPP_
#define RYIPC_HANDLER_HPP_

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>
#include <system_error>

#include "ryipc.h"
#include "ryipc/bytes.hpp"
#include "ryipc/error.hpp"
#include "ryipc/identity.hpp"

namespace ryipc {

namespace detail {
class connection;

// identity_source gives the identity of a connection's client to its
// handlers; the connection reads the user the first time a handler asks,
// since the system tells it only once a request has been read.
class identity_source {
 public:
  virtual const client_identity& identity() noexcept = 0;

 protected:
  ~identity_source() = default;
};
}  // namespace detail

// request_view is a request's bytes, read-only, one std::byte at a time;
// it converts to bytes_view. It never shares memory with the reply,
// whichever buffer mode the client chose. Valid until the handler returns.
class request_view {
 public:
  request_view() noexcept = default;
  request_view(const void* data, std::size_t size) noexcept
      : data_(static_cast<const std::byte*>(data)), size_(size) {}

  const std::byte* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const std::byte* begin() const noexcept { return data_; }
  const std::byte* end() const noexcept { return data_ + size_; }
  std::byte operator[](std::size_t index) const noexcept { return data_[index]; }
  // text is the same bytes as characters, for text protocols.
  std::string_view text() const noexcept {
    return size_ == 0 ? std::string_view()
                      : std::string_view(reinterpret_cast<const char*>(data_), size_);
  }

 private:
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

// request_context is one request as its handler sees it: the code, the
// request, the reply being written, who sent it and whether the server is
// stopping. It lives on the serving thread for the handler's one call.
class request_context {
 public:
  request_context(const request_context&) = delete;
  request_context& operator=(const request_context&) = delete;

  // code is the request's code, all 32 bits (RYIPC_CODE_ bits included).
  DWORD code() const noexcept { return code_; }
  // request is the request's bytes; see request_view.
  const request_view& request() const noexcept { return request_; }

  // reply_data is where the reply goes: room for reply_capacity() bytes,
  // which start as zeros; null when the capacity is 0. Write there, then
  // call set_reply_size; or let write_reply do both.
  std::byte* reply_data() const noexcept { return reply_; }
  // reply_capacity is the client's reply buffer size, 0 to 65536: the most
  // the reply can hold.
  std::size_t reply_capacity() const noexcept { return capacity_; }
  // reply_size is the number of reply bytes that go back on success; 0
  // until set.
  std::size_t reply_size() const noexcept { return size_; }

  // set_reply_size sends the first `size` bytes of reply_data() back.
  // ERROR_BUFFER_OVERFLOW (111) when `size` is above reply_capacity(); the
  // reply is then left as it was.
  void set_reply_size(std::size_t size, std::error_code& ec) noexcept {
    if (size > capacity_) {
      ec = make_error_code(ERROR_BUFFER_OVERFLOW);
      return;
    }
    size_ = size;
    ec.clear();
  }
  // set_reply_size without the error code: throws ryipc::error (111). Let
  // it leave the handler and the client's call fails with 111 (see
  // ryipc::server's "Statuses").
  void set_reply_size(std::size_t size) {
    std::error_code ec;
    set_reply_size(size, ec);
    detail::throw_if(ec, "ryipc::request_context::set_reply_size");
  }

  // write_reply makes the reply a copy of `bytes` (a string, a container
  // of bytes, {data, size}). 111 when they do not fit the client's
  // capacity; the reply is then left as it was.
  void write_reply(bytes_view bytes, std::error_code& ec) noexcept {
    if (bytes.size() > capacity_) {
      ec = make_error_code(ERROR_BUFFER_OVERFLOW);
      return;
    }
    if (!bytes.empty()) std::memmove(reply_, bytes.data(), bytes.size());
    size_ = bytes.size();
    ec.clear();
  }
  void write_reply(bytes_view bytes) {
    std::error_code ec;
    write_reply(bytes, ec);
    detail::throw_if(ec, "ryipc::request_context::write_reply");
  }

  // client is the identity of the connection's client: its process and
  // session as the server accepted it, and its user where the system tells
  // it (read the first time a handler of the connection asks).
  const client_identity& client() const noexcept { return client_.identity(); }
  // connection_id numbers the server's connections from 1, in the order
  // accepted; the same in the server's connection events.
  unsigned long long connection_id() const noexcept { return connection_id_; }

  // stopping tells whether the server's stop has begun. The reply of a
  // handler that returns now still goes out if the client takes it.
  bool stopping() const noexcept { return stopping_.load(); }
  // stop_event is a manual-reset event that is set once the stop begins:
  // a handler that waits on something else waits on it too, so that a stop
  // need not wait for it. Owned by the server; only wait on it.
  HANDLE stop_event() const noexcept { return stop_event_; }

 private:
  friend class detail::connection;
  request_context(DWORD code, request_view request, std::byte* reply, std::size_t capacity,
                  detail::identity_source& client, unsigned long long connectionId,
                  const std::atomic<bool>& stopping, HANDLE stopEvent) noexcept
      : code_(code),
        request_(request),
        reply_(reply),
        capacity_(capacity),
        client_(client),
        connection_id_(connectionId),
        stopping_(stopping),
        stop_event_(stopEvent) {}

  const DWORD code_;
  const request_view request_;
  std::byte* const reply_;
  const std::size_t capacity_;
  std::size_t size_ = 0;
  detail::identity_source& client_;
  const unsigned long long connection_id_;
  const std::atomic<bool>& stopping_;
  const HANDLE stop_event_;
};

// request_handler serves one request: it reads context.request(), writes
// the reply and returns the status, 0 for success; any other status fails
// the client's call with that code and sends no reply bytes (use
// application_status() for an application's own failures). Handlers run on
// the connections' threads, several at once: what they share must be
// thread-safe. For what an exception leaving a handler does, see
// ryipc::server's "Statuses".
using request_handler = std::function<DWORD(request_context& context)>;

}  // namespace ryipc

#endif  // RYIPC_HANDLER_HPP_
