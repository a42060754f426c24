// main.cpp — ryipcctl: serve, call and measure ryipc from the command line.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "arguments.h"
#include "command_line.h"
#include "commands.h"
#include "ryipc.h"

int main() {
  using namespace ryipcctl;
  // Standard input carries bytes: a request, after a key's line perhaps. In
  // text mode the runtime would turn CR LF into LF and end the stream at
  // 0x1A, in the whole buffer it fills while reading that first line.
  ::_setmode(::_fileno(stdin), _O_BINARY);
  // Named here, so that the usage lines name the program and not the path
  // it was started from.
  CLI::App app{"ryipcctl — serve, call and measure ryipc named-pipe servers", "ryipcctl"};
  app.require_subcommand(1);
  app.footer("Exit codes: 0 success, 1 the operation failed, 2 bad arguments.");
  app.set_version_flag("--version", "ryipcctl " + std::to_string(RYIPC_VERSION_MAJOR) + "." +
                                        std::to_string(RYIPC_VERSION_MINOR) + "." +
                                        std::to_string(RYIPC_VERSION_PATCH));
  const std::vector<Command> commands = {AddServeCommand(app), AddCallCommand(app),
                                         AddBenchCommand(app), AddBenchPeerCommand(app),
                                         AddDemoCommand(app)};
  std::vector<std::string> args = CommandLineArguments();
  NormaliseArguments(args);
  std::vector<std::string> known, shown;
  for (const Command& command : commands) {
    known.push_back(command.app->get_name());
    if (!command.app->get_group().empty()) shown.push_back(command.app->get_name());
  }
  if (const std::string unknown = UnknownCommand(args, known, shown); !unknown.empty()) {
    std::fprintf(stderr, "%s\n", unknown.c_str());
    return kExitUsage;
  }
  // CLI11 reads the arguments from the back.
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  for (const Command& command : commands) {
    if (command.app->parsed()) return command.run();
  }
  return kExitUsage;
}
