// key_file.h — reading a privacy key from a file or standard input, and
// telling whether a file's DACL lets other users read it.
#ifndef RYIPC_TOOLS_RYIPCCTL_KEY_FILE_H_
#define RYIPC_TOOLS_RYIPCCTL_KEY_FILE_H_

#include <windows.h>

#include <optional>
#include <string>

#include "text.h"

namespace ryipcctl {

// ReadKeyFile reads a key written as 32 hex digits, surrounding white space
// allowed, from the file at `path`, or from the first line of standard
// input when `path` is "-". A file that other users may read earns a
// one-line warning on standard error. nullopt when no key is there.
std::optional<Bytes> ReadKeyFile(const std::string& path);

// DaclLetsOthersRead tells whether `dacl` grants read access to Everyone,
// Users or Authenticated Users: a NULL DACL grants everything, and ACEs
// count in order, so a deny before the grant takes it back.
bool DaclLetsOthersRead(const ACL* dacl);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_KEY_FILE_H_
