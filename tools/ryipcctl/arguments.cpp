// arguments.cpp — see arguments.h.
#include "arguments.h"

#include <algorithm>

namespace ryipcctl {

// Turns the user's spellings of help and version into options, and words the answer to an unknown
// command. Rewriting "help bench" erases the first word and inserts --help after the next, giving
// "bench --help"; with nothing left, it goes in at the front.
void NormaliseArguments(std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "help") {
    args.erase(args.begin());
    args.insert(args.begin() + (args.empty() ? 0 : 1), "--help");
  }
  for (std::string& arg : args) {
    if (arg == "/?" || arg == "-?") arg = "--help";
    if (arg == "-V") arg = "--version";
  }
}

std::string UnknownCommand(const std::vector<std::string>& args,
                           const std::vector<std::string>& known,
                           const std::vector<std::string>& shown) {
  if (args.empty() || args[0].empty() || args[0][0] == '-') return "";
  const std::string& word = args[0];
  if (std::find(known.begin(), known.end(), word) != known.end()) return "";
  std::string message = "ryipcctl: '" + word + "' is not a command.";
  for (const std::string& command : shown) {
    // A prefix match, so "ben" suggests "bench"; the first match in the order of `shown` wins.
    if (command.compare(0, word.size(), word) == 0) {
      message += " Did you mean '" + command + "'?";
      break;
    }
  }
  message += " The commands are:";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    message += (i == 0 ? " " : ", ") + shown[i];
  }
  return message + ". Run ryipcctl --help for more.";
}

}  // namespace ryipcctl
