// commands.h — the subcommands of ryipcctl, each registered on the
// application by a function of its own file.
#ifndef RYIPC_TOOLS_RYIPCCTL_COMMANDS_H_
#define RYIPC_TOOLS_RYIPCCTL_COMMANDS_H_

#include "CLI/CLI.hpp"
#include "options.h"

namespace ryipcctl {

Command AddServeCommand(CLI::App& app);      // serve.cpp
Command AddCallCommand(CLI::App& app);       // call.cpp
Command AddBenchCommand(CLI::App& app);      // bench.cpp
Command AddBenchPeerCommand(CLI::App& app);  // bench_peer.cpp, hidden
Command AddDemoCommand(CLI::App& app);       // demo.cpp

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_COMMANDS_H_
