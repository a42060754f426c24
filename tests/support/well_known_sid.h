// well_known_sid.h — the SIDs that a pipe's DACL is expected to name, made
// by the tests themselves, and the user a process runs as.
#ifndef RYIPC_TESTS_SUPPORT_WELL_KNOWN_SID_H_
#define RYIPC_TESTS_SUPPORT_WELL_KNOWN_SID_H_

#include <windows.h>

#include <vector>

namespace testsupport {

// SidBytes is a SID as the bytes of its binary form.
using SidBytes = std::vector<BYTE>;

// WellKnownSid is made with CreateWellKnownSid, independently of the SDDL
// strings from which the library builds its DACLs.
SidBytes WellKnownSid(WELL_KNOWN_SID_TYPE type);

// ProcessUser is the SID of the user `process` runs as, read from its own
// token; empty when it cannot be read.
SidBytes ProcessUser(HANDLE process);

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_WELL_KNOWN_SID_H_
