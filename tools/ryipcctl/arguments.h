// arguments.h — the command line as a user types it, before CLI11 reads it:
// the Windows and Unix ways of asking for help and the version, and a
// command that is not one of ryipcctl's, named in its own message.
#ifndef RYIPC_TOOLS_RYIPCCTL_ARGUMENTS_H_
#define RYIPC_TOOLS_RYIPCCTL_ARGUMENTS_H_

#include <string>
#include <vector>

namespace ryipcctl {

// NormaliseArguments rewrites `args` (without the program's name) into what
// CLI11 reads: "/?" and "-?" become --help, "help" alone --help and
// "help COMMAND" COMMAND --help, and "-V" --version.
void NormaliseArguments(std::vector<std::string>& args);

// UnknownCommand returns the message for a first argument that is neither
// an option nor one of `known`, or "" when there is none. It names the
// word, suggests the command of `shown` that it begins, if any, and lists
// `shown` (the commands a user is told of; `known` has the hidden too).
std::string UnknownCommand(const std::vector<std::string>& args,
                           const std::vector<std::string>& known,
                           const std::vector<std::string>& shown);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_ARGUMENTS_H_
