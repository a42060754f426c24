# runner_counts.cmake — runs the bundle's run-tests.cmd through Wine's
# cmd.exe and checks its last line against the tests its programs list.
# Usage: cmake -DWINE_RUN=... -DPREFIX=... -DBUNDLE=... -DPROGRAMS=a;b -P runner_counts.cmake
set(listed 0)
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${WINE_RUN} ${PREFIX} ${BUNDLE}/${program}.exe --gtest_list_tests
    OUTPUT_VARIABLE tests RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed (${result})")
  endif()
  # Test names are the indented lines; suites are not.
  string(REGEX MATCHALL "\n  [^ \n]" names "\n${tests}")
  list(LENGTH names count)
  math(EXPR listed "${listed} + ${count}")
endforeach()

execute_process(COMMAND ${WINE_RUN} ${PREFIX} cmd /c run-tests.cmd
  WORKING_DIRECTORY ${BUNDLE} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
string(REPLACE "\r" "" out "${out}")
message("${out}")
if(NOT out MATCHES "([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped\n*$")
  message(FATAL_ERROR "run-tests.cmd ended without its count line:\n${err}")
endif()
set(passed ${CMAKE_MATCH_1})
set(failed ${CMAKE_MATCH_2})
set(skipped ${CMAKE_MATCH_3})
math(EXPR counted "${passed} + ${failed} + ${skipped}")
if(NOT counted EQUAL listed)
  message(FATAL_ERROR "run-tests.cmd counted ${counted} tests; the programs list ${listed}")
endif()
if(NOT failed EQUAL 0 OR NOT result EQUAL 0)
  message(FATAL_ERROR "run-tests.cmd: ${failed} failed, exit code ${result}")
endif()
message(STATUS "run-tests.cmd: ${passed} passed, ${failed} failed, ${skipped} skipped, "
               "of the ${listed} tests its programs list")
