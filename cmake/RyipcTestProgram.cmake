# RyipcTestProgram.cmake — how every GoogleTest program of the project is
# declared.
include(GoogleTest)

# ryipc_add_test_program(NAME SOURCES source... [LIBRARIES library...]
#                        [DEPENDS target...] [FIXTURES_REQUIRED fixture]
#                        [NO_TESTS])
#   Builds NAME.exe from SOURCES with the one test main (ryipc_test_main,
#   which brings the test support and GoogleTest), ryipc_build_settings,
#   the LIBRARIES and -static, so that it needs no MinGW runtime DLL under
#   Wine. Each of its tests is registered with CTest, in a process of its
#   own; they are listed when CTest runs (PRE_TEST), since listing them
#   runs the program under Wine and the cross-width tests need the other
#   build's programs. Wine's prefix and settings come from the emulator,
#   tools/wine-run.sh, alone.
#   DEPENDS: other targets that the tests run, built before NAME.
#   FIXTURES_REQUIRED: one CTest fixture all its tests need (a list would
#   be split on its way through the discovery).
#   NO_TESTS: the program is built, as a peer of another tree's tests, but
#   registers none.
function(ryipc_add_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_TESTS" "FIXTURES_REQUIRED"
                        "SOURCES;LIBRARIES;DEPENDS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "ryipc_add_test_program(${name}): needs SOURCES, "
                        "unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()

  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} ryipc_test_main ryipc_build_settings)
  target_link_options(${name} PRIVATE -static)
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  if(arg_NO_TESTS)
    return()
  endif()

  set(properties TIMEOUT 300)
  if(arg_FIXTURES_REQUIRED)
    list(APPEND properties FIXTURES_REQUIRED ${arg_FIXTURES_REQUIRED})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${properties})
endfunction()
