// files.h — files named on the command line, opened by their UTF-16 path,
// so that a name in any script opens the file it names.
#ifndef RYIPC_TOOLS_RYIPCCTL_FILES_H_
#define RYIPC_TOOLS_RYIPCCTL_FILES_H_

#include <optional>
#include <string>

#include "text.h"

namespace ryipcctl {

// CheckExistingFile is a validator for an option that names a file (UTF-8,
// as every argument is here): "" when it is an existing file, else why not.
std::string CheckExistingFile(const std::string& path);

// ReadWholeFile returns the bytes of the file at `path` (UTF-8), or nullopt
// when it cannot be read.
std::optional<Bytes> ReadWholeFile(const std::string& path);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_FILES_H_
