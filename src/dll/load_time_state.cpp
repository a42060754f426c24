// load_time_state.cpp — the library's process-wide state, built when the
// library loads. It sits above the layers whose state it builds. Both
// objects live in this one file because their order matters: within a
// file, static objects are built in the order they are defined (and
// destroyed in reverse at unload).
#include "core/registry.h"
#include "protocol/crc32.h"

namespace ryipc {
namespace {

// First the CRC table, so that frames can be checked from the moment any
// export can run.
[[maybe_unused]] const bool crcTableBuilt = (BuildCrc32Table(), true);

// Then the registry. Its destructor, registered by the runtime to run at
// unload, frees the slot array and the lock; connections still open are
// left as they are.
ConnectionRegistry registry;

}  // namespace

ConnectionRegistry& Registry() noexcept { return registry; }

}  // namespace ryipc
