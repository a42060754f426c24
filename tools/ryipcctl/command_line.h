// command_line.h — the program's arguments as the user typed them, read
// from the UTF-16 command line. The C runtime's argv comes through the
// ANSI code page, which turns every character outside it into '?' or
// U+FFFD, so that `--pipe café` would serve another name.
#ifndef RYIPC_TOOLS_RYIPCCTL_COMMAND_LINE_H_
#define RYIPC_TOOLS_RYIPCCTL_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace ryipcctl {

// CommandLineArguments returns the arguments without the program's name,
// each in UTF-8 (what the tool holds text in; Widen gives the system its
// UTF-16 back).
std::vector<std::string> CommandLineArguments();

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_COMMAND_LINE_H_
