// run_summary.cpp — see run_summary.h.
#include "support/run_summary.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace testsupport {
namespace {

class RunSummary : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    std::printf("ryipc-tests: %d %d %d\n", unit.successful_test_count(), unit.failed_test_count(),
                unit.skipped_test_count());
    std::fflush(stdout);
  }
};

}  // namespace

void AddRunSummary() {
  // GoogleTest owns the listeners it is given.
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunSummary);
}

}  // namespace testsupport
