// serve_log.h — the lines `ryipcctl serve` writes about its connections.
#ifndef RYIPC_TOOLS_RYIPCCTL_SERVE_LOG_H_
#define RYIPC_TOOLS_RYIPCCTL_SERVE_LOG_H_

#include <windows.h>

#include "line_log.h"
#include "ryipc.hpp"

namespace ryipcctl {

struct ConnectionLogOptions {
  // Every connection's start and end, refusals by a limit and requests the
  // library refused; without it only what the server failed to do.
  bool verbose = false;
  // The limits, named in the lines of the connections they ended.
  unsigned maxConnections = 0;
  unsigned maxPerClient = 0;
  DWORD idleTimeoutSeconds = 0;
};

// MakeConnectionLog is the server's observer of its connections, writing
// one line per event to `log`, which must outlive the server's serving.
ryipc::connection_observer MakeConnectionLog(const ConnectionLogOptions& options, LineLog& log);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_SERVE_LOG_H_
