// ryipc/server.hpp — ryipc::server: a pipe server that accepts clients and
// serves each connection on a thread of its own until stop(). Part of
// ryipc.hpp; include that.
//
//   ryipc::server server(L"my-service");
//   server.serve([](ryipc::request_context& context) -> DWORD {
//     context.write_reply(context.request());  // an echo
//     return 0;
//   });  // blocks until another thread calls server.stop()
//
// Statuses: a handler's return value is the reply's status (0: success;
// any other status fails the client's call with it, and no reply bytes go
// back). An exception that leaves a handler never reaches the library: the
// client's call fails with status_handler_exception (0x3FFF0001), and the
// connection goes on serving. Two kinds of ryipc::error keep their code:
// one carrying an application status (is_application_status), so a handler
// may throw its own failures, and 111 from the context's refused reply (the
// client learns that its reply capacity was too small). Any other code is
// sent as status_handler_exception, since a code such as 6 or 995 from the
// handler's own calls would read as the client's own failure.
#ifndef RYIPC_SERVER_HPP_
#define RYIPC_SERVER_HPP_

#include <windows.h>

#include <process.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ryipc.h"
#include "ryipc/error.hpp"
#include "ryipc/handle.hpp"
#include "ryipc/handler.hpp"
#include "ryipc/identity.hpp"

namespace ryipc {

// connection_event_kind is what a connection event reports.
enum class connection_event_kind {
  started,        // a connection is being served (on its own thread)
  ended,          // a served connection has ended and is closed
  refused,        // an accepted client was closed at once (see the reason)
  accept_failed,  // waiting for a client failed; the server goes on
  // A served connection's request was answered by the library with its own
  // status, without the handler: damaged (23), keyed otherwise or not at
  // all (23, 1394), or denied by the access check (5). The library does
  // not say which; the connection goes on.
  request_refused,
};

// end_reason says why a connection ended or was refused.
enum class end_reason {
  none,              // started, accept_failed
  client_closed,     // ended: the client closed its end
  server_stopped,    // ended: stop() (or the end of serving after a failure)
  idle_timeout,      // ended: the client kept the server waiting too long
  failed,            // ended: an exchange failed; `error` holds the code
  connection_limit,  // refused: max_connections were open
  client_limit,      // refused: that client process held its limit already
  no_identity,       // refused: the client's identity could not be read
  no_privacy,        // refused: the key could not be set on the connection
  no_thread,         // refused: no thread (or no cancel event) for it
};

// connection_event is what server_options::on_connection hears.
struct connection_event {
  connection_event_kind kind = connection_event_kind::started;
  unsigned long long connection_id = 0;     // from 1; 0 for accept_failed
  const client_identity* client = nullptr;  // null for accept_failed and no_identity
  end_reason reason = end_reason::none;
  std::error_code error;  // the code behind failed, no_* and accept_failed
  // ended: the requests answered; request_refused: those answered so far,
  // the refused one included.
  unsigned long long calls = 0;
};

// connection_observer hears connection events: started, request_refused and
// ended on the connection's own thread, refused and accept_failed on the
// thread that accepts. Several run at once; an exception it throws is dropped.
using connection_observer = std::function<void(const connection_event& event)>;

// server_options are the limits of serve() and start(). Each setter refuses a
// value out of range: the throwing form with ryipc::error (87), the
// error_code form with 87 in `ec`, and the option stays as it was.
class server_options {
 public:
  // The largest connection limits: the library holds at most 65535
  // connections in a process.
  static constexpr std::size_t max_connection_limit = 65535;
  // The longest idle time-out: one below INFINITE milliseconds.
  static constexpr std::chrono::milliseconds max_idle_timeout = max_wait;

  // max_connections caps the connections served at once, 0 to
  // max_connection_limit (0, the default: no cap of the server's own). A
  // client beyond the cap is closed at once.
  server_options& max_connections(std::size_t count) {
    std::error_code ec;
    max_connections(count, ec);
    detail::throw_if(ec, "ryipc::server_options::max_connections");
    return *this;
  }
  server_options& max_connections(std::size_t count, std::error_code& ec) noexcept {
    return set_limit(max_connections_, count, ec);
  }
  std::size_t max_connections() const noexcept { return max_connections_; }

  // max_connections_per_client caps the connections served at once for one
  // client process (by its process id, read as each is accepted), 0 to
  // max_connection_limit (0, the default: none). A connection beyond it is
  // closed at once; the process's other connections, and other processes,
  // are served on.
  server_options& max_connections_per_client(std::size_t count) {
    std::error_code ec;
    max_connections_per_client(count, ec);
    detail::throw_if(ec, "ryipc::server_options::max_connections_per_client");
    return *this;
  }
  server_options& max_connections_per_client(std::size_t count, std::error_code& ec) noexcept {
    return set_limit(max_connections_per_client_, count, ec);
  }
  std::size_t max_connections_per_client() const noexcept { return max_connections_per_client_; }

  // idle_timeout ends a connection whose client has kept the server waiting
  // this long: for a request, for the rest of one, or to take its reply (a
  // reply that the pipe cannot hold waits for the client's reads). The
  // handler's own time does not count. 0 (the default): no time-out; at
  // most max_idle_timeout. A connection ends up to a quarter of the
  // time-out (at most a second) late.
  server_options& idle_timeout(std::chrono::milliseconds timeout) {
    std::error_code ec;
    idle_timeout(timeout, ec);
    detail::throw_if(ec, "ryipc::server_options::idle_timeout");
    return *this;
  }
  server_options& idle_timeout(std::chrono::milliseconds timeout, std::error_code& ec) noexcept {
    if (timeout.count() < 0 || timeout > max_idle_timeout) {
      ec = make_error_code(ERROR_INVALID_PARAMETER);
      return *this;
    }
    idle_timeout_ = timeout;
    ec.clear();
    return *this;
  }
  std::chrono::milliseconds idle_timeout() const noexcept { return idle_timeout_; }

  // privacy sets this AES-128 key on every connection before its first
  // request (RyIpcSetClientPrivacy): the clients must set the same key. A
  // connection on which it cannot be set is refused (no_privacy). The
  // options keep a copy, wiped with them.
  server_options& privacy(const ryipc::key& key) noexcept {
    key_ = key;
    has_key_ = true;
    return *this;
  }
  // no_privacy: no key (the default).
  server_options& no_privacy() noexcept {
    has_key_ = false;
    key_.wipe();
    return *this;
  }
  // privacy_key is the key set, or null without privacy.
  const ryipc::key* privacy_key() const noexcept { return has_key_ ? &key_ : nullptr; }

  // on_connection installs an observer of connection events (none by
  // default).
  server_options& on_connection(connection_observer observer) {
    observer_ = std::move(observer);
    return *this;
  }
  const connection_observer& observer() const noexcept { return observer_; }

 private:
  server_options& set_limit(std::size_t& limit, std::size_t count, std::error_code& ec) noexcept {
    if (count > max_connection_limit) {
      ec = make_error_code(ERROR_INVALID_PARAMETER);
      return *this;
    }
    limit = count;
    ec.clear();
    return *this;
  }

  std::size_t max_connections_ = 0;
  std::size_t max_connections_per_client_ = 0;
  std::chrono::milliseconds idle_timeout_{0};
  ryipc::key key_;
  bool has_key_ = false;
  connection_observer observer_;
};

namespace detail {

inline unique_handle make_manual_event() noexcept {
  return unique_handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// The address space each of the server's threads reserves for its stack. A
// thread with the image's default reserves 2 MiB, so a 32-bit server would
// run out of address space near a thousand connections; this is room for
// the library's call path (its buffers live on the heap) and a handler's
// ordinary work many times over. A handler that needs a deep stack runs its
// work on a thread of its own.
inline constexpr unsigned connection_stack_reserve = 128 * 1024;

// start_thread runs `main(parameter)` on a new thread with the small stack
// (the C runtime's thread start, since handlers use the runtime). Null with
// the last error set when it cannot.
inline unique_handle start_thread(unsigned(__stdcall* main)(void*), void* parameter) noexcept {
  // Without the flag the size would be the initial commit, and the
  // reservation the image's default.
  const std::uintptr_t thread = ::_beginthreadex(nullptr, connection_stack_reserve, main, parameter,
                                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return unique_handle(reinterpret_cast<HANDLE>(thread));
}

class server_state;

// owner_of_this_thread is the server whose thread this is (accepting,
// serving a connection or watching for idle clients), or null: such a
// thread cannot wait for its server to stop.
inline const server_state*& owner_of_this_thread() noexcept {
  thread_local const server_state* owner = nullptr;
  return owner;
}

class owned_thread {
 public:
  explicit owned_thread(const server_state& owner) noexcept
      : previous_(std::exchange(owner_of_this_thread(), &owner)) {}
  ~owned_thread() { owner_of_this_thread() = previous_; }
  owned_thread(const owned_thread&) = delete;
  owned_thread& operator=(const owned_thread&) = delete;

 private:
  const server_state* previous_;
};

// connection is one accepted client and the thread that serves it.
class connection final : private identity_source {
 public:
  connection(server_state& server, ClientHandle client, unsigned long long id,
             const client_identity& identity) noexcept
      : server_(server),
        client_(client),
        id_(id),
        process_id_(identity.process_id()),
        identity_(identity) {}
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  DWORD process_id() const noexcept { return process_id_; }
  // open: the client is not closed yet, so it counts against the limits.
  bool open() const noexcept { return !closed_.load(); }
  // done: the thread has returned, or nearly, and the record may go.
  bool done() const noexcept { return done_.load(); }
  HANDLE thread() const noexcept { return thread_.get(); }
  HANDLE cancel() const noexcept { return cancel_.get(); }

  // start makes the cancel event and the thread; false with the last error
  // set when either cannot be made.
  bool start() noexcept {
    cancel_ = make_manual_event();
    if (!cancel_) return false;
    thread_ = start_thread(thread_main, this);
    return static_cast<bool>(thread_);
  }

  // idle_for says how long the server has waited on the client at `now`
  // (GetTickCount64), 0 while the handler works.
  ULONGLONG idle_for(ULONGLONG now) const noexcept {
    const ULONGLONG since = waiting_since_.load();
    return since == 0 ? 0 : now + 1 - since;
  }
  // end_idle ends the connection's waits, as timed out.
  void end_idle() noexcept {
    idle_timed_out_ = true;
    ::SetEvent(cancel_.get());
  }

 private:
  static unsigned __stdcall thread_main(void* parameter) noexcept;
  static DWORD WINAPI invoke(void* context, DWORD code, const void* request, DWORD requestSize,
                             void* reply, DWORD replyCapacity, DWORD* replySize) noexcept;
  void serve() noexcept;
  DWORD answer(DWORD code, const void* request, DWORD requestSize, void* reply, DWORD replyCapacity,
               DWORD* replySize) noexcept;
  // The idle clock runs while the server waits on the client: from before
  // each RyIpcInvoke to the handler's start, and from the handler's end
  // (the reply write waits on the client's reads).
  void start_idle_clock() noexcept { waiting_since_ = ::GetTickCount64() + 1; }
  void stop_idle_clock() noexcept { waiting_since_ = 0; }
  // identity reads the user once, from inside a handler: the system tells
  // it only once the server has read from the pipe.
  const client_identity& identity() noexcept override {
    if (!user_asked_ && !identity_.has_user()) {
      user_asked_ = true;
      std::error_code ec;
      client_identity again = identify(client_, ec);
      if (!ec) identity_ = again;
    }
    return identity_;
  }

  server_state& server_;
  const ClientHandle client_;
  const unsigned long long id_;
  const DWORD process_id_;    // read by the accepting thread
  client_identity identity_;  // the serving thread's
  bool user_asked_ = false;
  unique_handle cancel_;
  unique_handle thread_;
  std::atomic<ULONGLONG> waiting_since_{0};  // GetTickCount64() + 1; 0: the handler works
  std::atomic<bool> idle_timed_out_{false};
  bool handled_ = false;  // the handler ran for the request of this RyIpcInvoke
  std::atomic<bool> closed_{false};
  std::atomic<bool> done_{false};
  // The copy of a request that shares its buffer with the reply: grown to
  // the largest request, then reused, so a call allocates nothing.
  std::vector<std::byte> request_copy_;
};

enum class server_phase { idle, serving, stopped };

// server_state is what a server's threads share. The server object holds it,
// and so does a running serve, so a server moved or destroyed during a stop
// called from its own handler stays whole until its threads have ended.
class server_state {
 public:
  server_state() noexcept { ::InitializeSRWLock(&lock); }
  ~server_state() {
    if (server != nullptr) RyIpcCloseServer(server);
  }
  server_state(const server_state&) = delete;
  server_state& operator=(const server_state&) = delete;

  // Fixed at creation.
  unique_handle stop_event;      // set once the stop begins; also ends the accept wait
  unique_handle finished_event;  // set once stopped, every connection closed and its thread ended
  std::atomic<bool> stopping{false};

  // Guarded by `lock`.
  SRWLOCK lock;
  ServerHandle server = nullptr;  // null once closed
  server_phase phase = server_phase::idle;
  unique_handle start_thread;  // start()'s thread, waited for by every stop()
  std::list<connection> connections;

  // Set by serve() or start() before the serving begins, then read only.
  request_handler handler;
  server_options options;
  unsigned long long next_id = 0;  // the accepting thread's

  // begin_stop marks the stop and wakes every wait that watches for it.
  void begin_stop() noexcept {
    stopping = true;
    ::SetEvent(stop_event.get());
  }
  // close_server_locked closes the pipe server: new clients find no pipe.
  void close_server_locked() noexcept {
    if (server != nullptr) {
      RyIpcCloseServer(server);
      server = nullptr;
    }
  }

  void notify(const connection_event& event) noexcept {
    if (!options.observer()) return;
    try {
      options.observer()(event);
    } catch (...) {
      // An observer's failure must not end the serving.
    }
  }
  void refuse(ClientHandle client, unsigned long long id, const client_identity* identity,
              end_reason reason, std::error_code error) noexcept {
    RyIpcCloseClient(client);
    connection_event event;
    event.kind = connection_event_kind::refused;
    event.connection_id = id;
    event.client = identity;
    event.reason = reason;
    event.error = error;
    notify(event);
  }

  std::error_code run() noexcept;

 private:
  void admit(ClientHandle client) noexcept;
  void reap_finished_locked() noexcept;
  static unsigned __stdcall watch_main(void* parameter) noexcept;
  void watch_idle() noexcept;
  void finish() noexcept;
};

inline unsigned __stdcall connection::thread_main(void* parameter) noexcept {
  auto& self = *static_cast<connection*>(parameter);
  const owned_thread owned(self.server_);
  self.serve();
  self.done_ = true;  // the last touch: the record may go from here on
  return 0;
}

inline void connection::serve() noexcept {
  server_state& server = server_;
  connection_event event;
  event.connection_id = id_;
  event.client = &identity_;
  server.notify(event);

  DWORD error = ERROR_SUCCESS;
  // A client that keeps the pipe full is served without any wait, where the
  // cancel event alone would never be looked at: the stop is checked before
  // each call.
  while (!server.stopping) {
    start_idle_clock();
    handled_ = false;
    if (!RyIpcInvoke(client_, this, invoke, cancel_.get())) {
      error = ::GetLastError();
      break;
    }
    ++event.calls;
    // Answered without the handler: the library refused the request, and
    // only its not calling the handler tells the server so.
    if (!handled_) {
      connection_event refusal;
      refusal.kind = connection_event_kind::request_refused;
      refusal.connection_id = id_;
      refusal.client = &identity_;
      refusal.calls = event.calls;
      server.notify(refusal);
    }
  }
  stop_idle_clock();
  RyIpcCloseClient(client_);
  closed_ = true;
  std::vector<std::byte>().swap(request_copy_);  // the record may wait a while to be reaped

  event.kind = connection_event_kind::ended;
  if (idle_timed_out_) {
    event.reason = end_reason::idle_timeout;
  } else if (error == ERROR_SUCCESS || (server.stopping && error == ERROR_OPERATION_ABORTED)) {
    event.reason = end_reason::server_stopped;
  } else if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
             error == ERROR_PIPE_NOT_CONNECTED) {
    event.reason = end_reason::client_closed;
  } else {
    event.reason = end_reason::failed;
    event.error = make_error_code(error);
  }
  server.notify(event);
}

inline DWORD WINAPI connection::invoke(void* context, DWORD code, const void* request,
                                       DWORD requestSize, void* reply, DWORD replyCapacity,
                                       DWORD* replySize) noexcept {
  auto& self = *static_cast<connection*>(context);
  self.handled_ = true;
  self.stop_idle_clock();
  const DWORD status = self.answer(code, request, requestSize, reply, replyCapacity, replySize);
  self.start_idle_clock();
  return status;
}

inline DWORD connection::answer(DWORD code, const void* request, DWORD requestSize, void* reply,
                                DWORD replyCapacity, DWORD* replySize) noexcept {
  // Without RYIPC_CODE_SEPARATE_BUFFERS the request sits in the reply's
  // buffer, and a handler writing its reply would overwrite the request it
  // still reads: the handler reads a copy, and the reply starts as zeros,
  // as in the separate mode.
  if ((code & RYIPC_CODE_SEPARATE_BUFFERS) == 0 && requestSize != 0) {
    try {
      if (request_copy_.size() < requestSize) request_copy_.resize(requestSize);
    } catch (...) {
      return ERROR_OUTOFMEMORY;  // the handler is not called
    }
    std::memcpy(request_copy_.data(), request, requestSize);
    std::memset(reply, 0, requestSize);
    request = request_copy_.data();
  }
  request_context context(code, request_view(request, requestSize), static_cast<std::byte*>(reply),
                          replyCapacity, *this, id_, server_.stopping, server_.stop_event.get());
  DWORD status = status_handler_exception;
  try {
    status = server_.handler(context);
  } catch (const error& failure) {
    const DWORD carried = failure.win32();
    if (is_application_status(carried) || carried == ERROR_BUFFER_OVERFLOW) status = carried;
  } catch (...) {
    // status_handler_exception
  }
  // The context never holds more than the capacity.
  *replySize = status == 0 ? static_cast<DWORD>(context.reply_size()) : 0;
  return status;
}

inline std::error_code server_state::run() noexcept {
  const owned_thread owned(*this);
  std::error_code result;
  unique_handle watch;
  if (options.idle_timeout().count() != 0) {
    watch = detail::start_thread(watch_main, this);
    if (!watch) result = last_error();
  }
  ServerHandle listening = nullptr;
  {
    const srw_exclusive locked(lock);
    listening = server;
  }
  while (!result && !stopping) {
    const ClientHandle client = RyIpcWaitForConnect(listening, stop_event.get());
    if (client != 0) {
      admit(client);
      continue;
    }
    const DWORD error = ::GetLastError();
    if (stopping || error == ERROR_OPERATION_ABORTED) break;
    connection_event event;
    event.kind = connection_event_kind::accept_failed;
    event.error = make_error_code(error);
    notify(event);
    // 6: the pipe server was closed under the loop (through native_handle).
    if (error == ERROR_INVALID_HANDLE) result = event.error;
    // A failure that repeats must not spin.
    else if (::WaitForSingleObject(stop_event.get(), 100) == WAIT_OBJECT_0)
      break;
  }
  begin_stop();  // also after a failure, so that every thread ends
  if (watch) ::WaitForSingleObject(watch.get(), INFINITE);
  finish();
  return result;
}

inline void server_state::finish() noexcept {
  {
    const srw_exclusive locked(lock);
    close_server_locked();
  }
  // Only this thread changes the list now that no client is accepted.
  for (connection& c : connections) ::SetEvent(c.cancel());
  for (connection& c : connections) ::WaitForSingleObject(c.thread(), INFINITE);
  {
    const srw_exclusive locked(lock);
    connections.clear();
    phase = server_phase::stopped;
  }
  ::SetEvent(finished_event.get());
}

inline void server_state::admit(ClientHandle client) noexcept {
  const unsigned long long id = ++next_id;
  std::error_code ec;
  const client_identity identity = identify(client, ec);
  if (ec) return refuse(client, id, nullptr, end_reason::no_identity, ec);
  if (const ryipc::key* key = options.privacy_key();
      key != nullptr && !RyIpcSetClientPrivacy(client, key->data())) {
    return refuse(client, id, &identity, end_reason::no_privacy, last_error());
  }
  end_reason refusal = end_reason::none;
  {
    const srw_exclusive locked(lock);
    reap_finished_locked();
    std::size_t open = 0, sameProcess = 0;
    for (const connection& c : connections) {
      if (!c.open()) continue;
      ++open;
      sameProcess += c.process_id() == identity.process_id();
    }
    const std::size_t cap = options.max_connections();
    const std::size_t perClient = options.max_connections_per_client();
    if (cap != 0 && open >= cap) {
      refusal = end_reason::connection_limit;
    } else if (perClient != 0 && sameProcess >= perClient) {
      refusal = end_reason::client_limit;
    } else {
      try {
        connections.emplace_back(*this, client, id, identity);
      } catch (...) {
        ec = make_error_code(ERROR_OUTOFMEMORY);
        refusal = end_reason::no_thread;
      }
      if (refusal == end_reason::none && !connections.back().start()) {
        ec = last_error();
        connections.pop_back();
        refusal = end_reason::no_thread;
      }
    }
  }
  if (refusal != end_reason::none) refuse(client, id, &identity, refusal, ec);
}

inline void server_state::reap_finished_locked() noexcept {
  connections.remove_if([](const connection& c) {
    if (!c.done()) return false;
    ::WaitForSingleObject(c.thread(), INFINITE);  // at once, or nearly: it has returned
    return true;
  });
}

inline unsigned __stdcall server_state::watch_main(void* parameter) noexcept {
  auto& self = *static_cast<server_state*>(parameter);
  const owned_thread owned(self);
  self.watch_idle();
  return 0;
}

inline void server_state::watch_idle() noexcept {
  const ULONGLONG timeout = static_cast<ULONGLONG>(options.idle_timeout().count());
  // A few looks per time-out: a connection ends at most a quarter of it late.
  ULONGLONG period = timeout / 4;
  if (period < 10) period = 10;
  if (period > 1000) period = 1000;
  while (::WaitForSingleObject(stop_event.get(), static_cast<DWORD>(period)) == WAIT_TIMEOUT) {
    const ULONGLONG now = ::GetTickCount64();
    const srw_exclusive locked(lock);
    for (connection& c : connections) {
      if (c.idle_for(now) >= timeout) c.end_idle();
    }
  }
}

}  // namespace detail

// server is a pipe server: it creates the pipe, accepts clients and serves
// each connection on a thread of its own (serve or start) until stop().
// Each connection's thread reserves a 128 KiB stack, so that a 32-bit
// server holds thousands of connections; a handler that needs a deep stack
// runs its work on a thread of its own.
// Move-only; a default-constructed or moved-from server is null, and every
// operation on it fails with 6. Its destructor, and a move assignment to
// it, stop it (see stop) and close it. Methods may be called from any
// thread, but not on one object at the same time as a move to or from it.
class server {
 public:
  // A null server.
  server() noexcept = default;

  // Creates the server on "\\.\pipe\<pipeName>" (RyIpcCreateServerEx):
  // `descriptor` (optional, read during the call) is the creator security
  // descriptor of the access check that RYIPC_CODE_ACCESS_ codes ask for;
  // `pipeAccess` is RYIPC_PIPE_ACCESS_NETWORK and/or _ANONYMOUS. Clients
  // can connect as soon as it returns. Throws ryipc::error: 87 for
  // `pipeAccess` bits other than those, else the codes of
  // RyIpcCreateServerEx (123 for a name outside the pipe namespace, ...).
  explicit server(const std::wstring& pipeName, PSECURITY_DESCRIPTOR descriptor = nullptr,
                  DWORD pipeAccess = 0) {
    std::error_code ec;
    *this = create(pipeName, ec, descriptor, pipeAccess);
    detail::throw_if(ec, "ryipc::server");
  }
  // The same with an ANSI name and the default security (RyIpcCreateServer).
  explicit server(const std::string& pipeName) {
    std::error_code ec;
    *this = create(pipeName, ec);
    detail::throw_if(ec, "ryipc::server");
  }

  // create is the constructor that sets `ec` instead of throwing; on
  // failure it returns a null server.
  static server create(const std::wstring& pipeName, std::error_code& ec,
                       PSECURITY_DESCRIPTOR descriptor = nullptr, DWORD pipeAccess = 0) noexcept {
    if ((pipeAccess & ~DWORD{RYIPC_PIPE_ACCESS_NETWORK | RYIPC_PIPE_ACCESS_ANONYMOUS}) != 0) {
      ec = make_error_code(ERROR_INVALID_PARAMETER);
      return server();
    }
    return adopt(RyIpcCreateServerEx(pipeName.c_str(), descriptor, pipeAccess), ec);
  }
  static server create(const std::string& pipeName, std::error_code& ec) noexcept {
    return adopt(RyIpcCreateServer(pipeName.c_str()), ec);
  }

  server(server&& other) noexcept = default;
  server& operator=(server&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  server(const server&) = delete;
  server& operator=(const server&) = delete;
  ~server() { release(); }

  // serve accepts clients and serves each connection on a new thread until
  // stop() is called (from another thread, or from a handler): it returns
  // after the stop, once every connection is closed and its thread has
  // ended. `handler` serves each request (see request_handler); `options`
  // are copied. Errors: 6 for a null or stopped server, 87 for an empty
  // handler, 170 (ERROR_BUSY) while the server serves already (serve or
  // start), 14 when the options cannot be copied, the system's code when
  // the idle watch's thread cannot be made, and 6 when the pipe server was
  // closed under it (through native_handle); a failure ends the serving
  // for good, as stop() does.
  void serve(request_handler handler, const server_options& options, std::error_code& ec) noexcept {
    const std::shared_ptr<detail::server_state> state = state_;
    ec = claim(std::move(handler), options);
    if (!ec) ec = state->run();
  }
  void serve(request_handler handler, const server_options& options = {}) {
    std::error_code ec;
    serve(std::move(handler), options, ec);
    detail::throw_if(ec, "ryipc::server::serve");
  }

  // start is serve on a thread of its own, for programs whose thread has
  // other work (a GUI, a test); it returns at once. Errors:
  // those of serve, found before it returns, and the system's code when the
  // thread cannot be made. stop() ends it.
  void start(request_handler handler, const server_options& options, std::error_code& ec) noexcept {
    ec = claim(std::move(handler), options, true);
  }
  void start(request_handler handler, const server_options& options = {}) {
    std::error_code ec;
    start(std::move(handler), options, ec);
    detail::throw_if(ec, "ryipc::server::start");
  }

  // stop ends the serving for good and closes the pipe: new clients find no
  // pipe, serve() returns, and a later serve or start fails with 6. It ends
  // the accept wait, cancels every connection's wait on its client (an idle
  // client, the rest of a request, a reply that the client does not take)
  // and checks between calls, so a client that keeps the pipe full gets at
  // most one more request served. It returns once every connection is
  // closed and every thread of the server has ended. The bound: no client
  // can delay it, but a handler that runs is waited for, so it returns once
  // the running handlers have returned (a handler that waits should also
  // wait on context.stop_event()).
  // From any thread, also twice or at once: each call returns once the
  // server has stopped. Called from a thread of the server (a handler, or a
  // connection observer), it cannot wait for that thread: it begins the
  // stop and returns at once; serve() returns once that handler has
  // returned too. Errors: 6 for a null server only.
  void stop(std::error_code& ec) noexcept {
    if (!state_) {
      ec = make_error_code(ERROR_INVALID_HANDLE);
      return;
    }
    ec.clear();
    detail::server_state& state = *state_;
    state.begin_stop();
    HANDLE thread = nullptr;
    {
      const detail::srw_exclusive locked(state.lock);
      if (state.phase == detail::server_phase::idle) {
        // Nothing serves: the stop is done here.
        state.close_server_locked();
        state.phase = detail::server_phase::stopped;
        ::SetEvent(state.finished_event.get());
      }
      thread = state.start_thread.get();  // set with the phase, so never late
    }
    if (detail::owner_of_this_thread() == &state) return;
    ::WaitForSingleObject(state.finished_event.get(), INFINITE);
    if (thread != nullptr) ::WaitForSingleObject(thread, INFINITE);
  }
  void stop() {
    std::error_code ec;
    stop(ec);
    detail::throw_if(ec, "ryipc::server::stop");
  }

  // is_open tells whether the server holds its pipe: created, and not yet
  // stopped.
  bool is_open() const noexcept {
    if (!state_) return false;
    const detail::srw_exclusive locked(state_->lock);
    return state_->server != nullptr;
  }
  explicit operator bool() const noexcept { return is_open(); }

  // native_handle is the library's handle of the pipe server, null once
  // stopped; closing it yourself ends serve() with 6.
  ServerHandle native_handle() const noexcept {
    if (!state_) return nullptr;
    const detail::srw_exclusive locked(state_->lock);
    return state_->server;
  }

 private:
  static server adopt(ServerHandle handle, std::error_code& ec) noexcept {
    server result;
    if (handle == nullptr) {
      ec = last_error();
      return result;
    }
    try {
      result.state_ = std::make_shared<detail::server_state>();
    } catch (...) {
      RyIpcCloseServer(handle);
      ec = make_error_code(ERROR_OUTOFMEMORY);
      return result;
    }
    detail::server_state& state = *result.state_;
    state.server = handle;  // closed with the state from here on
    state.stop_event = detail::make_manual_event();
    if (state.stop_event) state.finished_event = detail::make_manual_event();
    if (!state.finished_event) {
      ec = last_error();
      result.state_.reset();
      return result;
    }
    ec.clear();
    return result;
  }

  // claim makes the server serve `handler` with `options`, on a thread of
  // its own when `ownThread` is set; the thread that serves runs run().
  std::error_code claim(request_handler handler, const server_options& options,
                        bool ownThread = false) noexcept {
    if (!state_) return make_error_code(ERROR_INVALID_HANDLE);
    if (!handler) return make_error_code(ERROR_INVALID_PARAMETER);
    detail::server_state& state = *state_;
    server_options copy;
    // The start thread's hold on the state, handed to it once it runs.
    std::unique_ptr<std::shared_ptr<detail::server_state>> keep;
    try {
      copy = options;
      if (ownThread) keep = std::make_unique<std::shared_ptr<detail::server_state>>(state_);
    } catch (...) {
      return make_error_code(ERROR_OUTOFMEMORY);
    }
    const detail::srw_exclusive locked(state.lock);
    if (state.phase == detail::server_phase::stopped) return make_error_code(ERROR_INVALID_HANDLE);
    if (state.phase == detail::server_phase::serving) return make_error_code(ERROR_BUSY);
    state.handler = std::move(handler);
    state.options = std::move(copy);
    if (ownThread) {
      // Runs run() once this lock is released.
      state.start_thread = detail::start_thread(start_main, keep.get());
      if (!state.start_thread) {
        const std::error_code ec = last_error();
        state.handler = nullptr;
        return ec;
      }
      static_cast<void>(keep.release());  // the thread's own now
    }
    state.phase = detail::server_phase::serving;
    return {};
  }

  static unsigned __stdcall start_main(void* parameter) noexcept {
    const std::unique_ptr<std::shared_ptr<detail::server_state>> keep(
        static_cast<std::shared_ptr<detail::server_state>*>(parameter));
    (*keep)->run();
    return 0;
  }

  // release stops the server and lets go of it.
  void release() noexcept {
    if (!state_) return;
    std::error_code ignored;
    stop(ignored);
    state_.reset();
  }

  std::shared_ptr<detail::server_state> state_;
};

}  // namespace ryipc

#endif  // RYIPC_SERVER_HPP_
