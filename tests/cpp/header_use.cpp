// header_use.cpp — every public name of ryipc.hpp used once, so that the
// compile checks (tests/cpp/CMakeLists.txt) instantiate the templates and
// see each overload resolve, at every language standard and warning level
// they build with. Compiled, never run.
#include "ryipc.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ryipc_header_use {

// Three functions, for the client, the small owning types and the server, run the header's names
// through their overloads so that a signature that no longer resolves breaks the build. Forms that
// take a std::error_code stand beside the forms without one, and names are given as wide and
// narrow text. The order of calls covers overloads and is no model of a session. Most results flow
// into the returned integer, whose value means nothing.
int UseClient() {
  using namespace std::chrono_literals;
  ryipc::client_options options;
  options.server = L".";
  options.connect_wait = 2s;
  options.call_timeout = 500ms;
  options.reconnect = ryipc::reconnect_mode::manual;

  std::error_code ec;
  // The argument forms are mixed over these calls: literal or std::string, wide or narrow, with or
  // without options and an error code.
  ryipc::client wide = ryipc::client::connect(L"name", options, ec);
  ryipc::client narrow = ryipc::client::connect("name", ec);
  ryipc::client thrown = ryipc::client::connect(std::wstring(L"name"));
  thrown = ryipc::client::connect(std::string("name"), options);
  ryipc::client moved(std::move(narrow));

  ryipc::call_options call;
  call.timeout = 1s;
  call.cancel_event = nullptr;
  call.reply_capacity = 128;

  std::array<std::byte, 64> buffer{};
  std::vector<unsigned char> request(3);
  std::string text(8, ' ');
  std::size_t size = wide.call(1, "text", buffer, call, ec);
  size += wide.call(2, request, text, ec);
  size += wide.call(3, std::string_view("view"), buffer);
  // A braced pointer and size has no type of its own, so this resolves only while the request
  // parameter can be built from the pair unnamed.
  size += wide.call(4, {request.data(), request.size()}, buffer, call);
  std::vector<std::byte> reply = wide.call(5, request, call, ec);
  reply = wide.call(6, reply, ec);
  // Empty braces fit many parameter types; this stops compiling if a new overload makes them
  // ambiguous.
  reply = wide.call(7, {});
  reply = wide.call(8, "text", call);

  // The braces after the array type make this an object; with parentheses there it would declare a
  // function.
  const ryipc::key key(std::array<unsigned char, ryipc::key::size_bytes>{});
  wide.set_key(key, ec);
  wide.set_key(ryipc::key::from_bytes(request, ec));
  wide.clear_key(ec);
  wide.clear_key();
  wide.reconnect(ec);
  wide.reconnect();
  const bool state = wide.is_open() && !wide.must_reconnect() && static_cast<bool>(moved);
  const ClientHandle handle = wide.native_handle();
  wide.close();
  return static_cast<int>(size + reply.size() + handle) + (state ? 1 : 0) + ec.value();
}

int UseOwners() {
  std::error_code ec;
  const ryipc::unique_event event =
      ryipc::unique_event::create(ryipc::unique_event::reset_mode::automatic, false, ec);
  event.set(ec);
  event.reset();
  ryipc::unique_handle handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The raw handle leaves through release and goes straight back through reset, so the owner holds
  // it again at the end.
  HANDLE raw = handle.release();
  handle.reset(raw);
  ryipc::key key = ryipc::key::from_bytes(std::vector<std::byte>(16));
  key.wipe();
  const bool any = handle.valid() && event.is_set() && key.data() != nullptr;
  try {
    ryipc::detail::throw_if(ryipc::make_error_code(ryipc::status_handler_exception), "use");
  } catch (const ryipc::error& e) {
    return static_cast<int>(e.win32()) + (any ? 1 : 0);
  }
  // The compiler must assume that throw_if can return, so the path past the try block needs a
  // value too.
  return ryipc::is_application_status(ryipc::application_status(1)) ? 0 : 1;
}

int UseServer() {
  using namespace std::chrono_literals;
  std::error_code ec;
  ryipc::server_options options;
  // The chain compiles only while each setter returns the options, the form with an error code in
  // the middle included.
  options.max_connections(8).max_connections_per_client(2, ec).idle_timeout(30s);
  options.privacy(ryipc::key()).no_privacy().on_connection([](const ryipc::connection_event& e) {
    // The client pointer is tested before it is used, since an event may come without an identity.
    const bool user = e.client != nullptr && e.client->has_user() && e.client->user() != nullptr;
    static_cast<void>(e.kind == ryipc::connection_event_kind::refused &&
                      e.reason == ryipc::end_reason::client_limit && e.error && user &&
                      e.calls + e.connection_id != 0);
    static_cast<void>(e.kind == ryipc::connection_event_kind::request_refused);
  });
  const ryipc::request_handler handler = [](ryipc::request_context& context) -> DWORD {
    const ryipc::request_view& request = context.request();
    std::error_code replyEc;
    context.write_reply(request, replyEc);
    context.write_reply("text");
    // The first byte is read only from a request that has one.
    if (!request.empty()) context.reply_data()[0] = request[0];
    context.set_reply_size(context.reply_size(), replyEc);
    context.set_reply_size(request.size());
    const bool stop = context.stopping() || context.stop_event() == nullptr;
    return context.code() + context.client().process_id() + context.client().session_id() +
           static_cast<DWORD>(context.connection_id() + context.reply_capacity()) + (stop ? 1 : 0) +
           static_cast<DWORD>(request.text().size());
  };
  ryipc::server wide = ryipc::server::create(L"name", ec, nullptr, RYIPC_PIPE_ACCESS_NETWORK);
  ryipc::server narrow = ryipc::server::create("name", ec);
  ryipc::server thrown(std::wstring(L"name"));
  thrown = ryipc::server(std::string("name"));
  thrown = ryipc::server(L"literal");
  thrown = ryipc::server("literal");
  ryipc::server moved(std::move(narrow));
  wide.start(handler, options, ec);
  wide.start(handler);
  moved.serve(handler, options, ec);
  moved.serve(handler);
  wide.stop(ec);
  wide.stop();
  // A made-up handle value is enough here, as only the types matter.
  const ryipc::client_identity identity = ryipc::identify(ClientHandle{1}, ec);
  const ryipc::client_identity thrownIdentity = ryipc::identify(ClientHandle{1});
  const bool state = wide.is_open() && static_cast<bool>(moved) && wide.native_handle() != nullptr;
  return static_cast<int>(identity.native().processId + thrownIdentity.process_id()) +
         (state ? 1 : 0) + ec.value() +
         static_cast<int>(ryipc::server_options::max_connection_limit) +
         static_cast<int>(ryipc::server_options::max_idle_timeout.count() & 1);
}

}  // namespace ryipc_header_use
