// options.h — what the commands' registrations share: the shape of a
// command, validators with clear messages, and the privacy key options.
#ifndef RYIPC_TOOLS_RYIPCCTL_OPTIONS_H_
#define RYIPC_TOOLS_RYIPCCTL_OPTIONS_H_

#include <windows.h>

#include <functional>
#include <string>

#include "CLI/CLI.hpp"
#include "text.h"

namespace ryipcctl {

// Exit codes of every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the operation failed (the message says why)
constexpr int kExitUsage = 2;   // bad arguments

// Command is one registered subcommand and what runs once it was parsed.
struct Command {
  CLI::App* app;
  std::function<int()> run;
};

// Validators that turn a bad value into a clear message (and exit code 2).
std::string CheckKey(const std::string& text);
std::string CheckNumber(const std::string& text);
std::string CheckAccess(const std::string& text);
std::string CheckHex(const std::string& text);
std::string CheckPipeName(const std::string& text);
std::string CheckServerName(const std::string& text);
// CheckPayloadSize is for one item of a list of sizes, 0 to 65536.
std::string CheckPayloadSize(const std::string& text);

// ParseAccess turns "read", "write" or "read,write" into code bits; false
// for anything else.
bool ParseAccess(const std::string& text, DWORD& bits);

// KeyOptions adds --key and --key-file to a command. --key-file names a
// file holding 32 hex digits, or "-" for standard input; either keeps the
// key out of the process list.
class KeyOptions {
 public:
  KeyOptions(CLI::App& command, const std::string& keyHelp);
  KeyOptions(const KeyOptions&) = delete;
  KeyOptions& operator=(const KeyOptions&) = delete;

  // Resolve stores the key given (empty when none) in `key`; false, with
  // the reason on standard error, when --key-file holds no key.
  bool Resolve(Bytes& key) const;
  // FromStandardInput tells whether the key is to come from standard input.
  bool FromStandardInput() const { return file_ == "-"; }

 private:
  std::string text_;
  std::string file_;
};

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_OPTIONS_H_
