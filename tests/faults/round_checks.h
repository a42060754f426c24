// round_checks.h — what every matrix looks at around its rounds: the
// process's handles and private memory, and the round a crash ended.
#ifndef RYIPC_TESTS_FAULTS_ROUND_CHECKS_H_
#define RYIPC_TESTS_FAULTS_ROUND_CHECKS_H_

#include <windows.h>

namespace testsupport {

// PrivateBytes is the process's committed private memory. Wine reports no
// PrivateUsage (0), so where it has none the address space is walked for
// the same sum.
SIZE_T PrivateBytes();

// SettledHandleCount counts the process's handles until the count is
// `expected` or has stayed the same for a while: a handle that the system
// closes a moment after the call that finished with it has returned is no
// leak; only one that stays open is.
int SettledHandleCount(int expected);

// A crash ends the process, and with it the matrix, so the last line
// printed must say where it happened: ReportCrashes has every crash of the
// process name the round that NameRound last named.
void ReportCrashes();
void NameRound(const char* format, ...);

}  // namespace testsupport

#endif  // RYIPC_TESTS_FAULTS_ROUND_CHECKS_H_
