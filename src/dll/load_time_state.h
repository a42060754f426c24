// load_time_state.h — the library's process-wide tables, built when it
// loads. Only the top layer reaches them: the layers below are handed what
// they work on.
#ifndef RYIPC_SRC_DLL_LOAD_TIME_STATE_H_
#define RYIPC_SRC_DLL_LOAD_TIME_STATE_H_

#include "connection.h"
#include "core/handle_table.h"
#include "pipe/server_endpoint.h"

namespace ryipc {

// Registry returns the table of open connections: ClientHandle values.
HandleTable<ConnectionUse>& Registry() noexcept;

// Servers returns the table of servers whose handle is open: ServerHandle
// values.
HandleTable<ServerReference>& Servers() noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_LOAD_TIME_STATE_H_
