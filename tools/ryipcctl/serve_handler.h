// serve_handler.h — what `ryipcctl serve` answers each request with.
#ifndef RYIPC_TOOLS_RYIPCCTL_SERVE_HANDLER_H_
#define RYIPC_TOOLS_RYIPCCTL_SERVE_HANDLER_H_

#include <windows.h>

#include "line_log.h"
#include "ryipc.hpp"

namespace ryipcctl {

// Reply is what each request gets back.
enum class Reply {
  kEcho,    // the request
  kUpper,   // the request upper-cased, as ASCII text
  kStatus,  // no bytes, and a fixed status
};

struct HandlerOptions {
  Reply reply = Reply::kEcho;
  DWORD status = 0;          // for Reply::kStatus
  DWORD delayMs = 0;         // before each reply; a stop ends the wait (995)
  DWORD requiredAccess = 0;  // RYIPC_CODE_ACCESS_ bits every request must carry, else 5
};

// MakeHandler is the server's handler for `options`; with a log, each call
// gets a line there. The log must outlive the server's serving.
ryipc::request_handler MakeHandler(const HandlerOptions& options, LineLog* calls);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_SERVE_HANDLER_H_
