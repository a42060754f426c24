// ryipc.hpp — the C++17 layer over ryipc.h: error codes and exceptions,
// and the server runtime with its handlers. Header-only; link ryipc.dll as
// for ryipc.h.
#ifndef RYIPC_HPP_
#define RYIPC_HPP_

#include "ryipc/error.hpp"
#include "ryipc/server.hpp"

#endif  // RYIPC_HPP_
