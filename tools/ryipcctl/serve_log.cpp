// serve_log.cpp — see serve_log.h.
#include "serve_log.h"

#include <string>

#include "text.h"

namespace ryipcctl {
namespace {

using ryipc::connection_event;
using ryipc::connection_event_kind;
using ryipc::end_reason;

// The cast keeps the bits of the signed value, so a code with its top bit set prints as the
// unsigned number DescribeError expects.
DWORD ErrorOf(const connection_event& event) { return static_cast<DWORD>(event.error.value()); }

// The idle time comes from the options, not from the event, so the line is right only if the
// server was given the same timeout. Reasons without a case of their own are described by the
// event's error code.
std::string WhyEnded(const connection_event& event, const ConnectionLogOptions& options) {
  switch (event.reason) {
    case end_reason::client_closed: return "the client closed it";
    case end_reason::server_stopped: return "the server stopped";
    case end_reason::idle_timeout:
      return "idle for " + std::to_string(options.idleTimeoutSeconds) + " s";
    default: return DescribeError(ErrorOf(event));  // failed
  }
}

// Refusals by a limit, or of a client that could not be identified, are written only when verbose;
// the other reasons are written regardless.
void LogRefusal(const connection_event& event, const ConnectionLogOptions& options, LineLog& log) {
  const unsigned long long id = event.connection_id;
  switch (event.reason) {
    case end_reason::connection_limit:
      if (options.verbose) {
        log.Line("connection %llu: refused: %u connections are open already", id,
                 options.maxConnections);
      }
      return;
    case end_reason::client_limit:
      if (options.verbose) {
        // This is the one branch that reads event.client, so it relies on the event carrying the
        // client for this reason. The no_identity branch below must not do the same.
        log.Line("connection %llu: refused: its process (id %lu) holds %u connections already", id,
                 event.client->process_id(), options.maxPerClient);
      }
      return;
    case end_reason::no_identity:
      // Mostly a client that left at once: its doing, not the server's.
      if (options.verbose) {
        log.Line("connection %llu: refused: its client is not known: %s", id,
                 DescribeError(ErrorOf(event)).c_str());
      }
      return;
    case end_reason::no_privacy:
      log.Line("connection %llu: cannot set the key: %s", id,
               DescribeError(ErrorOf(event)).c_str());
      return;
    case end_reason::no_thread:
      // Out of threads (or events): this client goes, the others stay served.
      log.Line("connection %llu: closed, no thread could be made for it: %s", id,
               DescribeError(ErrorOf(event)).c_str());
      return;
    // A reason without its own case still gets a line, verbose or not, so a newly added one is not
    // lost.
    default:
      log.Line("connection %llu: refused: %s", id, DescribeError(ErrorOf(event)).c_str());
      return;
  }
}

}  // namespace

ryipc::connection_observer MakeConnectionLog(const ConnectionLogOptions& options, LineLog& log) {
  // The options are copied into the observer, so the caller's struct may go away; the log is held
  // by reference.
  return [options, &log](const connection_event& event) {
    // There is no default here: an event of a kind without a case writes nothing.
    switch (event.kind) {
      case connection_event_kind::started:
        if (options.verbose) log.Line("connection %llu: accepted", event.connection_id);
        return;
      case connection_event_kind::request_refused:
        if (options.verbose) {
          // Nothing is read from the event here, so the line lists the possible statuses instead
          // of naming one.
          log.Line(
              "  call refused before the handler: a damaged request (status 23), one "
              "encrypted without a key here (1394) or one the access check denied (5)");
        }
        return;
      case connection_event_kind::ended:
        if (options.verbose) {
          log.Line("connection %llu: ended after %llu calls: %s", event.connection_id, event.calls,
                   WhyEnded(event, options).c_str());
        }
        return;
      case connection_event_kind::refused: return LogRefusal(event, options, log);
      case connection_event_kind::accept_failed:
        log.Line("accept failed: %s", DescribeError(ErrorOf(event)).c_str());
        return;
    }
  };
}

}  // namespace ryipcctl
