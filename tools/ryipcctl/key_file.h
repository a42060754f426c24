// key_file.h — reading a privacy key from a file or standard input, with a
// warning when other users can read the file.
#ifndef RYIPC_TOOLS_RYIPCCTL_KEY_FILE_H_
#define RYIPC_TOOLS_RYIPCCTL_KEY_FILE_H_

#include <windows.h>

#include <optional>
#include <string>

#include "text.h"

namespace ryipcctl {

// ReadKeyFile reads a key written as 32 hex digits, surrounding white space
// allowed, from the file at `path`, or from the first line of standard
// input when `path` is "-". A file that other users may read (see
// GroupsThatCanRead) earns a one-line warning on standard error, naming
// their groups. nullopt when no key is there.
std::optional<Bytes> ReadKeyFile(const std::string& path);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_KEY_FILE_H_
