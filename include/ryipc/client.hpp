// ryipc/client.hpp — ryipc::client, one connection to a server and the
// calls made on it. Part of ryipc.hpp; include that.
#ifndef RYIPC_CLIENT_HPP_
#define RYIPC_CLIENT_HPP_

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ryipc.h"
#include "ryipc/bytes.hpp"
#include "ryipc/error.hpp"
#include "ryipc/handle.hpp"

namespace ryipc {

// What a client does once its connection may be out of step (see
// client_options::reconnect).
enum class reconnect_mode {
  automatic,  // the next call connects afresh first, then sends
  manual,     // calls fail with 230 until the caller calls reconnect()
};

// client_options are the settings of one client, given to client::connect
// and kept for its reconnects. A wait outside 0 to max_wait, or a
// reconnect value that is neither mode, makes connect fail with 87.
struct client_options {
  // The machine the server runs on; empty for this one.
  std::wstring server;
  // How long connect (and every reconnect) keeps trying while no server
  // listens under the name (2) or every instance of the pipe is busy (231);
  // once it has passed, connect fails with 1460 (ERROR_TIMEOUT).
  // 0: one attempt, as RyIpcConnectEx with its default time-out: a missing
  // server fails at once with 2, a busy pipe is waited for as long as the
  // server's pipe says (5 s for ryipc's servers), then fails with the
  // library's code (231, or 121 from the system's wait); a reconnect within
  // a call waits no longer than the call's deadline, and fails with 1460
  // when that passes.
  std::chrono::milliseconds connect_wait{0};
  // The deadline of every call that does not give its own (see
  // call_options::timeout); 0: calls wait for their reply without limit.
  std::chrono::milliseconds call_timeout{0};
  // After a call that may have left the connection out of step.
  reconnect_mode reconnect = reconnect_mode::automatic;
};

// call_options are the settings of one call.
struct call_options {
  // The call's deadline, counted from its start: once it has passed, the
  // call fails with 1460 (ERROR_TIMEOUT, equal to std::errc::timed_out).
  // Unset: the client's call_timeout; 0: no deadline. Outside 0 to
  // max_wait the call fails with 87.
  std::optional<std::chrono::milliseconds> timeout;
  // An event of the caller's (optional; only waited on, never set or
  // reset): once it is set, the call fails with 995
  // (ERROR_OPERATION_ABORTED). An automatic-reset event is reset by the
  // wait that sees it. Without a deadline the event goes to RyIpcCall,
  // which looks at it only while the call has to wait: a value that is no
  // handle fails the call with 6 once it does. With a deadline such a value
  // always fails the call with 6, before anything is sent.
  HANDLE cancel_event = nullptr;
  // The reply capacity of the call that returns the reply as a vector, 0 to
  // RYIPC_MAX_PAYLOAD; above it the call fails with 87.
  std::size_t reply_capacity = RYIPC_MAX_PAYLOAD;
};

namespace detail {

using client_clock = std::chrono::steady_clock;

// set_failure stores `code` in `ec` and as the thread's last error; fail
// does so and returns `result`.
inline void set_failure(std::error_code& ec, DWORD code) noexcept {
  ec = make_error_code(code);
  ::SetLastError(code);
}
template <typename T>
T fail(std::error_code& ec, DWORD code, T result) noexcept {
  set_failure(ec, code);
  return result;
}

inline bool wait_in_range(std::chrono::milliseconds wait) noexcept {
  return wait.count() >= 0 && wait <= max_wait;
}

// client_deadline is a point in time, or none.
class client_deadline {
 public:
  static client_deadline none() noexcept { return client_deadline(); }
  // after is `wait` from now; none for a wait of 0.
  static client_deadline after(std::chrono::milliseconds wait) noexcept {
    client_deadline deadline;
    if (wait.count() > 0) {
      deadline.set_ = true;
      deadline.at_ = client_clock::now() + wait;
    }
    return deadline;
  }

  bool is_set() const noexcept { return set_; }
  client_clock::time_point at() const noexcept { return at_; }
  bool passed() const noexcept { return set_ && client_clock::now() >= at_; }
  // left is the time until the deadline, 0 once it has passed or when none
  // is set.
  client_clock::duration left() const noexcept {
    if (!set_) return client_clock::duration::zero();
    return (std::max)(at_ - client_clock::now(), client_clock::duration::zero());
  }
  // left_ms is left() in whole milliseconds, rounded up.
  DWORD left_ms() const noexcept {
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left()).count());
  }
  // sooner is the earlier of two deadlines; none counts as never.
  client_deadline sooner(const client_deadline& other) const noexcept {
    if (!other.set_) return *this;
    if (!set_) return other;
    return at_ <= other.at_ ? *this : other;
  }

 private:
  bool set_ = false;
  client_clock::time_point at_{};
};

// call_timer is the cancel handle of a call with a deadline: a waitable
// timer that the deadline sets, and that a caller's cancel event sets too,
// relayed by a thread-pool wait (a call takes one cancel handle only). A
// client keeps its timers for later calls, so no call makes one anew.
class call_timer {
 public:
  call_timer() noexcept = default;
  call_timer(const call_timer&) = delete;
  call_timer& operator=(const call_timer&) = delete;
  ~call_timer() {
    if (relay_ != nullptr) {
      disarm();
      ::CloseThreadpoolWait(relay_);
    }
  }

  bool create(std::error_code& ec) noexcept {
    // Manual reset: every wait of the call sees a deadline that passed,
    // the reply's as well as the request's.
    timer_.reset(::CreateWaitableTimerW(nullptr, TRUE, nullptr));
    if (!timer_) return fail(ec, ::GetLastError(), false);
    return true;
  }

  // arm makes the timer fire after `due`, or once `cancel_event`
  // (optional) is set.
  bool arm(client_clock::duration due, HANDLE cancel_event, std::error_code& ec) noexcept {
    relayed_.store(false, std::memory_order_relaxed);
    if (!set_timer(timer_.get(), due)) return fail(ec, ::GetLastError(), false);
    if (cancel_event == nullptr) return true;
    // The relay would take any value; the library itself refuses a bad
    // handle with the wait's 6, so the relay does too, before anything is
    // sent.
    DWORD flags;
    if (!::GetHandleInformation(cancel_event, &flags)) return fail(ec, ::GetLastError(), false);
    if (relay_ == nullptr) {
      relay_ = ::CreateThreadpoolWait(&call_timer::relay, this, nullptr);
      if (relay_ == nullptr) return fail(ec, ::GetLastError(), false);
    }
    ::SetThreadpoolWait(relay_, cancel_event, nullptr);
    relaying_ = true;
    return true;
  }

  // disarm stops the relay and waits until no relay runs. The timer is
  // left to fire: the next arm sets it anew, which clears it.
  void disarm() noexcept {
    if (!relaying_) return;
    ::SetThreadpoolWait(relay_, nullptr, nullptr);
    ::WaitForThreadpoolWaitCallbacks(relay_, TRUE);
    relaying_ = false;
  }

  // relayed: the caller's cancel event fired the timer, not the deadline.
  bool relayed() const noexcept { return relayed_.load(std::memory_order_acquire); }
  HANDLE get() const noexcept { return timer_.get(); }

 private:
  static bool set_timer(HANDLE timer, client_clock::duration due) noexcept {
    // Relative due times are negative, in units of 100 ns; at least one.
    const auto ticks =
        std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>>(due);
    LARGE_INTEGER when;
    when.QuadPart = -(std::max)(ticks.count(), LONGLONG{1});
    return ::SetWaitableTimer(timer, &when, 0, nullptr, nullptr, FALSE) != FALSE;
  }

  static void CALLBACK relay(PTP_CALLBACK_INSTANCE, void* context, PTP_WAIT,
                             TP_WAIT_RESULT) noexcept {
    auto* self = static_cast<call_timer*>(context);
    self->relayed_.store(true, std::memory_order_release);
    set_timer(self->timer_.get(), client_clock::duration::zero());
  }

  unique_handle timer_;
  PTP_WAIT relay_ = nullptr;  // made on the first call with a cancel event
  bool relaying_ = false;
  std::atomic<bool> relayed_{false};
};

// call_timer_pool keeps the timers of a client's calls: as many as calls
// with deadlines have run at once.
class call_timer_pool {
 public:
  call_timer_pool() noexcept = default;
  call_timer_pool(const call_timer_pool&) = delete;
  call_timer_pool& operator=(const call_timer_pool&) = delete;

  // take gives a free timer, or a new one when none is free.
  std::unique_ptr<call_timer> take(std::error_code& ec) noexcept {
    {
      srw_exclusive hold(lock_);
      if (!free_.empty()) {
        std::unique_ptr<call_timer> timer = std::move(free_.back());
        free_.pop_back();
        return timer;
      }
    }
    std::unique_ptr<call_timer> timer(new (std::nothrow) call_timer());
    if (!timer) return fail(ec, ERROR_OUTOFMEMORY, std::unique_ptr<call_timer>());
    if (!timer->create(ec)) return nullptr;
    srw_exclusive hold(lock_);
    // Room for every timer made, so that giving one back never allocates.
    try {
      free_.reserve(made_ + 1);
    } catch (const std::bad_alloc&) {
      return fail(ec, ERROR_OUTOFMEMORY, std::unique_ptr<call_timer>());
    }
    ++made_;
    return timer;
  }

  void give(std::unique_ptr<call_timer> timer) noexcept {
    srw_exclusive hold(lock_);
    free_.push_back(std::move(timer));
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::vector<std::unique_ptr<call_timer>> free_;
  std::size_t made_ = 0;
};

// timer_lease holds one timer of a pool for one call and gives it back,
// disarmed.
class timer_lease {
 public:
  explicit timer_lease(call_timer_pool& pool) noexcept : pool_(pool) {}
  timer_lease(const timer_lease&) = delete;
  timer_lease& operator=(const timer_lease&) = delete;
  ~timer_lease() { give_back(); }

  bool take(std::error_code& ec) noexcept {
    timer_ = pool_.take(ec);
    return timer_ != nullptr;
  }
  call_timer* operator->() const noexcept { return timer_.get(); }
  explicit operator bool() const noexcept { return timer_ != nullptr; }
  void give_back() noexcept {
    if (!timer_) return;
    timer_->disarm();
    pool_.give(std::move(timer_));
  }

 private:
  call_timer_pool& pool_;
  std::unique_ptr<call_timer> timer_;
};

// client_connection is one open ClientHandle, shared by the calls that run
// on it: the last of them to let go closes it, so no call ever runs on a
// handle that a reconnect closed.
class client_connection {
 public:
  explicit client_connection(ClientHandle handle) noexcept : handle_(handle) {}
  client_connection(const client_connection&) = delete;
  client_connection& operator=(const client_connection&) = delete;
  ~client_connection() { close(); }

  ClientHandle handle() const noexcept { return handle_; }
  // close closes the handle now; calls running on it end with 6.
  void close() noexcept {
    if (closed_.exchange(true)) return;
    const DWORD error = ::GetLastError();
    ::RyIpcCloseClient(handle_);
    ::SetLastError(error);
  }
  // broken: a call on it failed in a way that may have left it out of step.
  bool broken() const noexcept { return broken_.load(std::memory_order_acquire); }
  void mark_broken() noexcept { broken_.store(true, std::memory_order_release); }

 private:
  const ClientHandle handle_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> broken_{false};
};

// may_leave_out_of_step: the codes after which a call may have stopped
// half-way (a deadline, a cancel, a wait that failed on a bad cancel
// handle, a broken pipe, a reply refused unread), or found the connection
// out of step or closed already. A server's handler could return one of
// them as its status too; that costs a reconnect, never a request sent
// twice.
inline bool may_leave_out_of_step(DWORD code) noexcept {
  switch (code) {
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_PIPE:
    case ERROR_TIMEOUT:
    case ERROR_OPERATION_ABORTED:
    case ERROR_INVALID_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return true;
    default: return false;
  }
}

// Worth another attempt within a connect wait: no server listens yet (2),
// or every instance is busy (231, or 121 from the wait for one).
inline bool connect_may_succeed_later(DWORD code) noexcept {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PIPE_BUSY || code == ERROR_SEM_TIMEOUT;
}

// connect_pipe connects to `pipe` on `server` (empty: this machine), trying
// again until `retry_until` while the error says that a later attempt may
// succeed (none: one attempt). The library's own wait for a busy pipe ends
// at `busy_until`; with none, it waits the server's default time.
inline ClientHandle connect_pipe(const std::wstring& server, const std::wstring& pipe,
                                 const client_deadline& retry_until,
                                 const client_deadline& busy_until, std::error_code& ec) noexcept {
  const wchar_t* machine = server.empty() ? nullptr : server.c_str();
  DWORD pause_ms = 1;
  for (;;) {
    // 0 asks for the server's default wait, 0xFFFFFFFF (never passed) for
    // no limit; 1 makes a busy pipe fail at once.
    const DWORD busy_wait =
        busy_until.is_set() ? (std::max)(busy_until.left_ms(), DWORD{1}) : DWORD{0};
    const ClientHandle client = ::RyIpcConnectEx(machine, pipe.c_str(), busy_wait);
    if (client != 0) {
      ec.clear();
      return client;
    }
    const DWORD error = ::GetLastError();
    if (!connect_may_succeed_later(error)) return fail(ec, error, ClientHandle{0});
    // A wait that a deadline ended, whatever the last attempt said.
    if (busy_until.passed()) return fail(ec, ERROR_TIMEOUT, ClientHandle{0});
    if (!retry_until.is_set()) return fail(ec, error, ClientHandle{0});
    if (retry_until.passed()) return fail(ec, ERROR_TIMEOUT, ClientHandle{0});
    if (error == ERROR_FILE_NOT_FOUND) {
      // No pipe to wait on: look again, less often the longer it takes.
      ::Sleep((std::min)(pause_ms, retry_until.left_ms()));
      pause_ms = (std::min)(pause_ms * 2, DWORD{50});
    }
  }
}

// widen_pipe_name converts a narrow pipe name from the ANSI code page,
// strictly, as the library converts its own narrow names: 123 when it does
// not convert.
inline bool widen_pipe_name(std::string_view narrow, std::wstring& wide,
                            std::error_code& ec) noexcept {
  wide.clear();
  if (narrow.empty()) return true;
  if (narrow.size() > 0x7FFFFFFF) return fail(ec, ERROR_INVALID_NAME, false);
  const int length = static_cast<int>(narrow.size());
  const int needed =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), length, nullptr, 0);
  if (needed <= 0) return fail(ec, ERROR_INVALID_NAME, false);
  try {
    wide.resize(static_cast<std::size_t>(needed));
  } catch (const std::bad_alloc&) {
    return fail(ec, ERROR_OUTOFMEMORY, false);
  }
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), length, &wide[0],
                            needed) != needed) {
    return fail(ec, ERROR_INVALID_NAME, false);
  }
  return true;
}

// client_state is what a client holds, on the heap so that the client
// itself moves: the names and options for reconnects, the key, the current
// connection and the timers of its calls.
struct client_state {
  std::wstring pipe;
  client_options options;

  // Guards `current`. Calls take a share of it, a reconnect or close
  // swaps it.
  SRWLOCK current_lock = SRWLOCK_INIT;
  std::shared_ptr<client_connection> current;

  // One reconnect or key change at a time; guards `stored_key`.
  std::timed_mutex reconnect_lock;
  std::optional<key> stored_key;

  call_timer_pool timers;

  std::shared_ptr<client_connection> borrow() noexcept {
    srw_shared hold(current_lock);
    return current;
  }

  // install makes `fresh` the current connection if the current one is
  // still `seen`; `fresh` then holds the one it replaced, for the caller
  // to let go outside the lock.
  bool install(const std::shared_ptr<client_connection>& seen,
               std::shared_ptr<client_connection>& fresh) noexcept {
    srw_exclusive hold(current_lock);
    if (current != seen) return false;
    current.swap(fresh);
    return true;
  }

  std::shared_ptr<client_connection> take_current() noexcept {
    srw_exclusive hold(current_lock);
    return std::move(current);
  }

  // open connects afresh, with the connect wait but not past `deadline`,
  // and sets the stored key. The caller holds reconnect_lock.
  std::shared_ptr<client_connection> open(const client_deadline& deadline,
                                          std::error_code& ec) noexcept {
    const client_deadline wait = options.connect_wait.count() > 0
                                     ? client_deadline::after(options.connect_wait).sooner(deadline)
                                     : client_deadline::none();
    const ClientHandle handle =
        connect_pipe(options.server, pipe, wait, wait.is_set() ? wait : deadline, ec);
    if (handle == 0) return nullptr;
    std::shared_ptr<client_connection> connection;
    try {
      connection = std::make_shared<client_connection>(handle);
    } catch (const std::bad_alloc&) {
      ::RyIpcCloseClient(handle);
      return fail(ec, ERROR_OUTOFMEMORY, std::shared_ptr<client_connection>());
    }
    if (stored_key && !::RyIpcSetClientPrivacy(handle, stored_key->data())) {
      const DWORD error = ::GetLastError();
      connection->close();
      return fail(ec, error, std::shared_ptr<client_connection>());
    }
    return connection;
  }
};

// reconnect_guard holds a client's reconnect_lock, taken before a deadline
// or without one.
class reconnect_guard {
 public:
  explicit reconnect_guard(std::timed_mutex& lock) noexcept : lock_(lock) {}
  reconnect_guard(const reconnect_guard&) = delete;
  reconnect_guard& operator=(const reconnect_guard&) = delete;
  ~reconnect_guard() {
    if (held_) lock_.unlock();
  }

  // take fails with 1460 once the deadline passes first.
  bool take(const client_deadline& deadline, std::error_code& ec) noexcept {
    try {
      if (deadline.is_set()) {
        held_ = lock_.try_lock_until(deadline.at());
        if (!held_) return fail(ec, ERROR_TIMEOUT, false);
      } else {
        lock_.lock();
        held_ = true;
      }
    } catch (...) {
      return fail(ec, ERROR_UNIDENTIFIED_ERROR, false);
    }
    return true;
  }

 private:
  std::timed_mutex& lock_;
  bool held_ = false;
};

}  // namespace detail

// client is one connection to a ryipc server and the calls made on it.
//
// Failures: each operation either throws ryipc::error or, in the overload
// that takes a std::error_code&, sets it and returns 0 or empty; the code is
// the Win32 code in ryipc::category() (see ryipc/error.hpp), and the
// thread's last error is set to it too. A client that is empty (made by
// the default constructor, moved from, or whose connect failed) fails
// every operation with 6 and never crashes.
//
// Out of step: a call that stops half-way (its deadline passed, its cancel
// event was set, the pipe broke, the reply was refused unread) can leave
// the connection with bytes of the abandoned exchange, and the library
// then refuses every later call on it with 230. The client does not wait
// for that: after any call that failed with 230, 1460, 995, 6, 13, 109,
// 232 or 233 it treats the connection as spent. With
// reconnect_mode::automatic the next call connects afresh (same name, same
// options, same key) and then sends; with reconnect_mode::manual calls
// fail with 230 and must_reconnect() is true until reconnect(). A request
// is never sent twice: the call that failed is not repeated.
//
// Threads: calls, set_key, clear_key, reconnect, close and the queries may
// run on any threads at once. The library runs one call at a time per
// connection, so calls from many threads each get their own reply; the
// client adds no lock around a call. A reconnect swaps the connection
// under a lock; calls still running on the old one finish there, and the
// old one is closed once the last of them has returned. close() ends the
// calls running at that moment with 6. Moves and the destructor need the
// client idle.
class client {
 public:
  using options = client_options;

  // An empty client: every operation fails with 6 until a client is moved
  // into it.
  client() noexcept = default;
  client(client&& other) noexcept = default;
  client& operator=(client&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  client(const client&) = delete;
  client& operator=(const client&) = delete;
  // Closes the connection and wipes the stored key.
  ~client() { close(); }

  // connect opens a connection to the server's pipe `pipe_name` (the part
  // after "\\.\pipe\"), on options.server or this machine, waiting up to
  // options.connect_wait for a server that is not there yet or busy.
  // Errors: 87 for options out of range; 123 for a name that leaves the
  // pipe namespace, holds a zero character or (narrow names) does not
  // convert from the ANSI code page; 1460 when a connect wait passed; with
  // none, 2 (no such pipe), or 231 or 121 (still busy); else the library's
  // or the system's code (see RyIpcConnectEx). On failure the client is
  // empty.
  static client connect(std::wstring_view pipe_name, const client_options& options,
                        std::error_code& ec) noexcept {
    client result;
    if (!detail::wait_in_range(options.connect_wait) ||
        !detail::wait_in_range(options.call_timeout) ||
        (options.reconnect != reconnect_mode::automatic &&
         options.reconnect != reconnect_mode::manual)) {
      return detail::fail(ec, ERROR_INVALID_PARAMETER, std::move(result));
    }
    if (pipe_name.find(L'\0') != std::wstring_view::npos ||
        options.server.find(L'\0') != std::wstring::npos) {
      return detail::fail(ec, ERROR_INVALID_NAME, std::move(result));
    }
    std::unique_ptr<detail::client_state> state;
    try {
      state = std::make_unique<detail::client_state>();
      state->pipe.assign(pipe_name);
      state->options = options;
    } catch (const std::bad_alloc&) {
      return detail::fail(ec, ERROR_OUTOFMEMORY, std::move(result));
    }
    std::shared_ptr<detail::client_connection> connection =
        state->open(detail::client_deadline::none(), ec);
    if (!connection) return result;
    state->current = std::move(connection);
    result.state_ = std::move(state);
    ec.clear();
    return result;
  }
  static client connect(std::wstring_view pipe_name, std::error_code& ec) noexcept {
    return connect(pipe_name, client_options(), ec);
  }
  static client connect(std::wstring_view pipe_name, const client_options& options = {}) {
    std::error_code ec;
    client result = connect(pipe_name, options, ec);
    detail::throw_if(ec, "ryipc::client::connect");
    return result;
  }
  // The same with a narrow pipe name in the ANSI code page.
  static client connect(std::string_view pipe_name, const client_options& options,
                        std::error_code& ec) noexcept {
    if (pipe_name.find('\0') != std::string_view::npos) {
      return detail::fail(ec, ERROR_INVALID_NAME, client());
    }
    std::wstring wide;
    if (!detail::widen_pipe_name(pipe_name, wide, ec)) return client();
    return connect(std::wstring_view(wide), options, ec);
  }
  static client connect(std::string_view pipe_name, std::error_code& ec) noexcept {
    return connect(pipe_name, client_options(), ec);
  }
  static client connect(std::string_view pipe_name, const client_options& options = {}) {
    std::error_code ec;
    client result = connect(pipe_name, options, ec);
    detail::throw_if(ec, "ryipc::client::connect");
    return result;
  }

  // call sends `request` (0 to RYIPC_MAX_PAYLOAD bytes) with `code` and
  // receives the reply into `reply`, whose size is the reply's capacity (0
  // to RYIPC_MAX_PAYLOAD). Returns the reply's size; nothing is allocated.
  // Errors: 87 for a size or an option out of range; 1460 when the deadline
  // passed; 995 when options.cancel_event was set (6 when it is no handle);
  // 230 when the connection
  // is out of step (reconnect_mode::manual); the server's status (the
  // handler's own, or 5, 23, 1394); the library's codes of RyIpcCall; with
  // reconnect_mode::automatic, those of connect for the reconnect a spent
  // connection needs first. `reply` may hold part of a reply after a
  // failure.
  std::size_t call(DWORD code, bytes_view request, mutable_bytes_view reply,
                   const call_options& options, std::error_code& ec) noexcept {
    if (!state_) return detail::fail(ec, ERROR_INVALID_HANDLE, std::size_t{0});
    if (request.size() > RYIPC_MAX_PAYLOAD || reply.size() > RYIPC_MAX_PAYLOAD) {
      return detail::fail(ec, ERROR_INVALID_PARAMETER, std::size_t{0});
    }
    const std::chrono::milliseconds timeout =
        options.timeout ? *options.timeout : state_->options.call_timeout;
    if (!detail::wait_in_range(timeout)) {
      return detail::fail(ec, ERROR_INVALID_PARAMETER, std::size_t{0});
    }
    const detail::client_deadline deadline = detail::client_deadline::after(timeout);

    std::shared_ptr<detail::client_connection> connection = state_->borrow();
    if (!connection) return detail::fail(ec, ERROR_INVALID_HANDLE, std::size_t{0});
    if (connection->broken()) {
      if (state_->options.reconnect == reconnect_mode::manual) {
        return detail::fail(ec, ERROR_BAD_PIPE, std::size_t{0});
      }
      connection = replace(connection, deadline, ec);
      if (!connection) return 0;
    }

    detail::timer_lease timer(state_->timers);
    HANDLE cancel = options.cancel_event;
    if (deadline.is_set()) {
      // Spent on the reconnect: nothing has been sent, the connection is
      // in step.
      if (deadline.passed()) return detail::fail(ec, ERROR_TIMEOUT, std::size_t{0});
      if (!timer.take(ec) || !timer->arm(deadline.left(), options.cancel_event, ec)) return 0;
      cancel = timer->get();
    }
    DWORD size = 0;
    if (::RyIpcCall(connection->handle(), code, request.data(), static_cast<DWORD>(request.size()),
                    reply.data(), static_cast<DWORD>(reply.size()), &size, cancel)) {
      ec.clear();
      return size;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_OPERATION_ABORTED && timer) {
      timer->disarm();
      if (!timer->relayed()) error = ERROR_TIMEOUT;
    }
    timer.give_back();
    if (detail::may_leave_out_of_step(error)) connection->mark_broken();
    return detail::fail(ec, error, std::size_t{0});
  }
  std::size_t call(DWORD code, bytes_view request, mutable_bytes_view reply,
                   std::error_code& ec) noexcept {
    return call(code, request, reply, call_options(), ec);
  }
  std::size_t call(DWORD code, bytes_view request, mutable_bytes_view reply,
                   const call_options& options = {}) {
    std::error_code ec;
    const std::size_t size = call(code, request, reply, options, ec);
    detail::throw_if(ec, "ryipc::client::call");
    return size;
  }

  // call sends `request` with `code` and returns the reply as a vector of
  // its exact size, received with a capacity of options.reply_capacity.
  // Errors: those of the call above; 14 when the reply buffer cannot be
  // allocated. On failure the vector is empty.
  std::vector<std::byte> call(DWORD code, bytes_view request, const call_options& options,
                              std::error_code& ec) noexcept {
    std::vector<std::byte> reply;
    if (!state_) return detail::fail(ec, ERROR_INVALID_HANDLE, std::move(reply));
    if (options.reply_capacity > RYIPC_MAX_PAYLOAD) {
      return detail::fail(ec, ERROR_INVALID_PARAMETER, std::move(reply));
    }
    // Received in a buffer of the full capacity, left uninitialised, then
    // copied to a vector of the reply's size.
    const std::unique_ptr<std::byte[]> buffer(
        new (std::nothrow) std::byte[(std::max)(options.reply_capacity, std::size_t{1})]);
    if (!buffer) return detail::fail(ec, ERROR_OUTOFMEMORY, std::move(reply));
    const std::size_t size =
        call(code, request, mutable_bytes_view(buffer.get(), options.reply_capacity), options, ec);
    if (ec) return reply;
    try {
      reply.assign(buffer.get(), buffer.get() + size);
    } catch (const std::bad_alloc&) {
      return detail::fail(ec, ERROR_OUTOFMEMORY, std::move(reply));
    }
    return reply;
  }
  std::vector<std::byte> call(DWORD code, bytes_view request, std::error_code& ec) noexcept {
    return call(code, request, call_options(), ec);
  }
  std::vector<std::byte> call(DWORD code, bytes_view request, const call_options& options = {}) {
    std::error_code ec;
    std::vector<std::byte> reply = call(code, request, options, ec);
    detail::throw_if(ec, "ryipc::client::call");
    return reply;
  }

  // set_key turns privacy on with `k` (the server must hold the same key)
  // and keeps a copy for reconnects, wiped when the client goes. It waits
  // for a call running on the connection to return. Errors: 6 for an
  // empty or closed client; 14 when the key schedule cannot be allocated
  // (privacy is then off, and no key is kept).
  void set_key(const key& k, std::error_code& ec) noexcept { change_key(&k, ec); }
  void set_key(const key& k) {
    std::error_code ec;
    set_key(k, ec);
    detail::throw_if(ec, "ryipc::client::set_key");
  }
  // clear_key turns privacy off and wipes the kept key. Errors: 6 for an
  // empty or closed client.
  void clear_key(std::error_code& ec) noexcept { change_key(nullptr, ec); }
  void clear_key() {
    std::error_code ec;
    clear_key(ec);
    detail::throw_if(ec, "ryipc::client::clear_key");
  }

  // reconnect replaces the connection by a fresh one (same name, options
  // and key), with the connect wait; also after close(). Calls running on
  // the old connection finish there. Errors: those of connect; 6 for an
  // empty client, or when close() ran meanwhile. On failure the old
  // connection stays as it was.
  void reconnect(std::error_code& ec) noexcept {
    if (!state_) return detail::set_failure(ec, ERROR_INVALID_HANDLE);
    detail::reconnect_guard guard(state_->reconnect_lock);
    if (!guard.take(detail::client_deadline::none(), ec)) return;
    const std::shared_ptr<detail::client_connection> seen = state_->borrow();
    std::shared_ptr<detail::client_connection> fresh =
        state_->open(detail::client_deadline::none(), ec);
    if (!fresh) return;
    if (!state_->install(seen, fresh)) {
      fresh->close();
      return detail::set_failure(ec, ERROR_INVALID_HANDLE);
    }
    ec.clear();
  }
  void reconnect() {
    std::error_code ec;
    reconnect(ec);
    detail::throw_if(ec, "ryipc::client::reconnect");
  }

  // close closes the connection; calls running on it end with 6, and later
  // ones fail with 6 until reconnect(). The key is kept for that. Never
  // fails; closing an empty or closed client does nothing.
  void close() noexcept {
    if (!state_) return;
    const std::shared_ptr<detail::client_connection> old = state_->take_current();
    if (old) old->close();
  }

  // is_open: the client holds a connection (which may be spent).
  bool is_open() const noexcept { return state_ && state_->borrow() != nullptr; }
  explicit operator bool() const noexcept { return is_open(); }
  // must_reconnect: the connection is spent (see "Out of step" above); with
  // reconnect_mode::manual calls fail with 230 until reconnect().
  bool must_reconnect() const noexcept {
    if (!state_) return false;
    const std::shared_ptr<detail::client_connection> connection = state_->borrow();
    return connection && connection->broken();
  }
  // native_handle is the current connection's ClientHandle, 0 for none.
  // It changes with each reconnect, and belongs to the client: do not close
  // it.
  ClientHandle native_handle() const noexcept {
    if (!state_) return 0;
    const std::shared_ptr<detail::client_connection> connection = state_->borrow();
    return connection ? connection->handle() : 0;
  }

 private:
  // replace puts a fresh connection in the place of `spent` (unless another
  // call did so first) and returns the current one, or null with `ec` set.
  std::shared_ptr<detail::client_connection> replace(
      const std::shared_ptr<detail::client_connection>& spent,
      const detail::client_deadline& deadline, std::error_code& ec) noexcept {
    using connection_ptr = std::shared_ptr<detail::client_connection>;
    detail::reconnect_guard guard(state_->reconnect_lock);
    if (!guard.take(deadline, ec)) return nullptr;
    connection_ptr current = state_->borrow();
    if (current != spent) {
      if (!current) return detail::fail(ec, ERROR_INVALID_HANDLE, connection_ptr());
      return current;
    }
    connection_ptr fresh = state_->open(deadline, ec);
    if (!fresh) return nullptr;
    connection_ptr installed = fresh;
    if (!state_->install(spent, fresh)) {
      installed->close();
      return detail::fail(ec, ERROR_INVALID_HANDLE, connection_ptr());
    }
    return installed;
  }

  void change_key(const key* k, std::error_code& ec) noexcept {
    if (!state_) return detail::set_failure(ec, ERROR_INVALID_HANDLE);
    detail::reconnect_guard guard(state_->reconnect_lock);
    if (!guard.take(detail::client_deadline::none(), ec)) return;
    const std::shared_ptr<detail::client_connection> connection = state_->borrow();
    if (!connection) return detail::set_failure(ec, ERROR_INVALID_HANDLE);
    const BOOL changed = ::RyIpcSetClientPrivacy(connection->handle(), k ? k->data() : nullptr);
    const DWORD error = ::GetLastError();
    // The kept key is the one the connection holds: none after a failure.
    state_->stored_key.reset();
    if (!changed) return detail::set_failure(ec, error);
    if (k) state_->stored_key.emplace(*k);
    ec.clear();
  }

  std::unique_ptr<detail::client_state> state_;
};

}  // namespace ryipc

#endif  // RYIPC_CLIENT_HPP_
