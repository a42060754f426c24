// registry.cpp — the one instantiation of the registry that the library uses.
#include "core/registry.h"

namespace ryipc {

template class BasicConnectionRegistry<>;

}  // namespace ryipc
