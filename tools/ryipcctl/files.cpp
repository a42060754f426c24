// files.cpp — see files.h.
#include "files.h"

#include <windows.h>

#include "unique_handle.h"

namespace ryipcctl {

// Checks and reads files named by UTF-8 paths, widening each path for the system call. The check
// runs while options are parsed, so the file may be gone by the time it is read and ReadWholeFile
// reports failure on its own.
std::string CheckExistingFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "File does not exist: " + path;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "File is actually a directory: " + path;
  return "";
}

std::optional<Bytes> ReadWholeFile(const std::string& path) {
  const ryipc::UniqueHandle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                               nullptr));
  if (!file.IsValid()) return std::nullopt;
  Bytes bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr)) return std::nullopt;
    // A successful read of 0 bytes marks the end of the file. An error midway discards what was
    // read, so a caller never gets part of a file.
    if (read == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + read);
  }
}

}  // namespace ryipcctl
