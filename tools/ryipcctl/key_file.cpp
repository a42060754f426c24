// key_file.cpp — see key_file.h.
#include "key_file.h"

#include <aclapi.h>

#include <algorithm>
#include <cstdio>

#include "files.h"

namespace ryipcctl {
namespace {

constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

// The groups that hold other users of the machine.
struct OtherUsers {
  OtherUsers() {
    const WELL_KNOWN_SID_TYPE types[kCount] = {WinWorldSid, WinBuiltinUsersSid,
                                               WinAuthenticatedUserSid};
    for (int i = 0; i < kCount; ++i) {
      DWORD size = SECURITY_MAX_SID_SIZE;
      valid[i] = ::CreateWellKnownSid(types[i], nullptr, sids[i], &size) != FALSE;
    }
  }
  int Find(PSID sid) const {
    for (int i = 0; i < kCount; ++i) {
      if (valid[i] && ::EqualSid(sid, const_cast<BYTE*>(sids[i]))) return i;
    }
    return -1;
  }
  static constexpr int kCount = 3;
  BYTE sids[kCount][SECURITY_MAX_SID_SIZE];
  bool valid[kCount];
};

// FileLetsOthersRead reads the file's DACL; false when it cannot be read,
// so the key is still used (the warning is advice, not a check).
bool FileLetsOthersRead(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      ::GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return false;
  const bool others = DaclLetsOthersRead(dacl);
  ::LocalFree(descriptor);
  return others;
}

}  // namespace

bool DaclLetsOthersRead(const ACL* dacl) {
  if (dacl == nullptr) return true;
  const OtherUsers others;
  bool decided[OtherUsers::kCount] = {};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), i, reinterpret_cast<void**>(&ace))) break;
    if ((ace->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const bool allow = ace->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (!allow && ace->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // Both ACE types have the same layout: mask, then the SID.
    const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((entry->Mask & kReadRights) == 0) continue;
    const int who = others.Find(const_cast<DWORD*>(&entry->SidStart));
    if (who < 0 || decided[who]) continue;
    if (allow) return true;
    decided[who] = true;
  }
  return false;
}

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
    if (FileLetsOthersRead(path)) {
      std::fprintf(stderr, "ryipcctl: warning: other users can read the key file %s\n",
                   path.c_str());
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
