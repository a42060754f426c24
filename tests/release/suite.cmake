# suite.cmake — the black-box suites of the test bundle BUNDLE (the API
# tests, the tool's tests and the C++ layer's) against the release
# binaries: the DLL and the tool of the release archive ARCHIVE and the
# examples of the release tree RELEASE_BIN, in SUITE, through run-tests.cmd
# under Wine's cmd.exe, every listed test counted.
# Usage: cmake -DBUNDLE=... -DARCHIVE=... -DRELEASE_BIN=... -DSUITE=... -DWINE_RUN=...
#              -DPREFIX=... -P suite.cmake
file(REMOVE_RECURSE ${SUITE})
file(ARCHIVE_EXTRACT INPUT ${ARCHIVE} DESTINATION ${SUITE}/archive)
string(REGEX REPLACE "\\.zip$" "" top "${ARCHIVE}")
get_filename_component(top ${top} NAME)
set(programs ryipc_api_tests ryipc_tool_tests ryipc_cpp_tests)
foreach(program IN LISTS programs)
  file(COPY ${BUNDLE}/${program}.exe DESTINATION ${SUITE}/run)
endforeach()
file(COPY ${BUNDLE}/run-tests.cmd ${SUITE}/archive/${top}/bin/ryipc.dll
          ${SUITE}/archive/${top}/bin/ryipcctl.exe ${RELEASE_BIN}/echo_server.exe
          ${RELEASE_BIN}/echo_client.exe ${RELEASE_BIN}/echo_server_cpp.exe
          ${RELEASE_BIN}/echo_client_cpp.exe ${RELEASE_BIN}/authorised_server.exe
     DESTINATION ${SUITE}/run)
set(BUNDLE ${SUITE}/run)
set(PROGRAMS ${programs})
include(${CMAKE_CURRENT_LIST_DIR}/../bundle/runner_counts.cmake)
