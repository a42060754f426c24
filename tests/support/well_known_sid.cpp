// well_known_sid.cpp — see well_known_sid.h.
#include "support/well_known_sid.h"

#include <gtest/gtest.h>

namespace testsupport {

SidBytes WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  SidBytes sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  EXPECT_TRUE(::CreateWellKnownSid(type, nullptr, sid.data(), &size)) << ::GetLastError();
  sid.resize(size);
  return sid;
}

}  // namespace testsupport
