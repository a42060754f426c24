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

// Then the tables. Their destructors, registered by the runtime to run at
// unload, free the locks; the records of connections and servers still
// open then are left as they are.
HandleTable<ConnectionUse> registry;
HandleTable<ServerReference> servers;

}  // namespace

HandleTable<ConnectionUse>& Registry() noexcept { return registry; }
HandleTable<ServerReference>& Servers() noexcept { return servers; }

}  // namespace ryipc
