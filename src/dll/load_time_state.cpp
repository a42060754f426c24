// load_time_state.cpp — the library's process-wide state, built when the
// library loads. It sits above the layers whose state it builds. The
// objects live in this one file because their order matters: within a
// file, static objects are built in the order they are defined (and
// destroyed in reverse at unload).
#include "load_time_state.h"

#include "crc32/crc32.h"

namespace ryipc {
namespace {

// First the CRC table, so that frames can be checked from the moment any
// export can run.
[[maybe_unused]] const bool crcTableBuilt = (BuildCrc32Table(), true);

// Then the registry. Its destructor, registered by the runtime to run at
// unload, frees the slot array and the lock; connections still open are
// left as they are.
ConnectionRegistry registry;

// Then the set of live servers, by which server exports tell an open
// ServerHandle from a closed or never-issued value. Servers still open at
// unload are left as they are, like connections.
ServerSet liveServers;

}  // namespace

ConnectionRegistry& Registry() noexcept { return registry; }
ServerSet& LiveServers() noexcept { return liveServers; }

}  // namespace ryipc
