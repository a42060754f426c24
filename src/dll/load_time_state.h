// load_time_state.h — the library's process-wide tables, built when it
// loads. Only the top layer reaches them: the layers below are handed what
// they work on.
#ifndef RYIPC_SRC_DLL_LOAD_TIME_STATE_H_
#define RYIPC_SRC_DLL_LOAD_TIME_STATE_H_

#include "core/registry.h"
#include "server_set.h"

namespace ryipc {

// Registry returns the table of open connections.
ConnectionRegistry& Registry() noexcept;

// LiveServers returns the set of servers whose ServerHandle is open.
ServerSet& LiveServers() noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_LOAD_TIME_STATE_H_
