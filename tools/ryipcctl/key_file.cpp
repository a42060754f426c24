// key_file.cpp — see key_file.h.
#include "key_file.h"

#include <aclapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "files.h"
#include "group_rights.h"

namespace ryipcctl {
namespace {

struct LocalFreeDeleter {
  void operator()(void* block) const { ::LocalFree(block); }
};

// OtherReaders names the groups of other users that the file's owner and
// DACL let read it; none when the descriptor cannot be read, so the key is
// still used (the warning is advice, not a check).
std::vector<std::string> OtherReaders(const std::string& path) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD error = ::GetNamedSecurityInfoW(
      Widen(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      nullptr, nullptr, nullptr, nullptr, &raw);
  if (error != ERROR_SUCCESS) return {};
  const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
  return GroupsThatCanRead(descriptor.get());
}

}  // namespace

std::optional<Bytes> ReadKeyFile(const std::string& path) {
  std::string text;
  if (path == "-") {
    // One line only: the rest of standard input may be a request.
    char line[256];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return std::nullopt;
    text = line;
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
  } else {
    const std::vector<std::string> readers = OtherReaders(path);
    if (!readers.empty()) {
      std::string groups;
      for (const std::string& group : readers) groups += (groups.empty() ? "" : ", ") + group;
      std::fprintf(stderr, "ryipcctl: warning: other users can read the key file %s (%s)\n",
                   path.c_str(), groups.c_str());
    }
    const std::optional<Bytes> bytes = ReadWholeFile(path);
    if (!bytes) return std::nullopt;
    // The first word, as a stream would read it.
    const std::string all(bytes->begin(), bytes->end());
    const std::size_t start = std::min(all.find_first_not_of(" \t\r\n"), all.size());
    text = all.substr(start, all.find_first_of(" \t\r\n", start) - start);
  }
  return ParseKey(text);
}

}  // namespace ryipcctl
