// well_known_sid.cpp — see well_known_sid.h.
#include "support/well_known_sid.h"

#include <gtest/gtest.h>

#include "unique_handle.h"

namespace testsupport {

SidBytes WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  // Allocated at the largest size a SID can have, then cut to the length the call reports:
  // LocalSystem, with one subauthority, takes 12 bytes.
  SidBytes sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  EXPECT_TRUE(::CreateWellKnownSid(type, nullptr, sid.data(), &size)) << ::GetLastError();
  sid.resize(size);
  return sid;
}

SidBytes ProcessUser(HANDLE process) {
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &opened)) return {};
  const ryipc::UniqueHandle token(opened);
  DWORD length = 0;
  ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &length);
  std::vector<BYTE> block(length);
  // The first call only asks for the length; zero means that not even this was obtained.
  if (length == 0 ||
      !::GetTokenInformation(token.Get(), TokenUser, block.data(), length, &length)) {
    return {};
  }
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(block.data())->User.Sid;
  const BYTE* const bytes = static_cast<const BYTE*>(sid);
  // The SID lies inside `block`, so its bytes are copied out before that buffer goes away.
  return SidBytes(bytes, bytes + ::GetLengthSid(sid));
}

}  // namespace testsupport
