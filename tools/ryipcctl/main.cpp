// main.cpp — ryipcctl: serve, call and measure ryipc from the command line.
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "commands.h"
#include "ryipc.h"

int main(int argc, char** argv) {
  using namespace ryipcctl;
  CLI::App app{"ryipcctl — serve, call and measure ryipc named-pipe servers"};
  app.require_subcommand(1);
  app.footer("Exit codes: 0 success, 1 the operation failed, 2 bad arguments.");
  app.set_version_flag("--version", "ryipcctl " + std::to_string(RYIPC_VERSION_MAJOR) + "." +
                                        std::to_string(RYIPC_VERSION_MINOR) + "." + std::to_string(RYIPC_VERSION_PATCH));
  const std::vector<Command> commands = {AddServeCommand(app), AddCallCommand(app),
                                         AddBenchCommand(app), AddBenchPeerCommand(app),
                                         AddDemoCommand(app)};
  try {
    app.parse(argc, argv);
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
