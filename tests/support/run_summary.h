// run_summary.h — the one line that a test program prints when its tests
// have run, for a runner that has only the program's output to go by (the
// test bundle's run-tests.cmd on Windows).
#ifndef RYIPC_TESTS_SUPPORT_RUN_SUMMARY_H_
#define RYIPC_TESTS_SUPPORT_RUN_SUMMARY_H_

namespace testsupport {

// AddRunSummary makes the program print, after its last test,
//   ryipc-tests: PASSED FAILED SKIPPED
// the three counts as decimal numbers. Call it after InitGoogleTest.
void AddRunSummary();

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_RUN_SUMMARY_H_
