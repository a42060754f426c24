# RyipcTestProgram.cmake — how every GoogleTest program of the project is
# declared.
include(GoogleTest)

# ryipc_add_test_program(NAME SOURCES source... [LIBRARIES library...]
#                        [DEPENDS target...] [FIXTURES_REQUIRED fixture]
#                        [RESOURCE_LOCK lock] [WHOLE_PROGRAM_ARGS arg...]
#                        [NO_TESTS])
#   Builds NAME.exe from SOURCES with the one test main (ryipc_test_main,
#   which brings the test support and GoogleTest), ryipc_build_settings,
#   the LIBRARIES and -static, so that it needs no MinGW runtime DLL under
#   Wine. Each of its tests is registered with CTest, in a process of its
#   own; they are listed when CTest runs (PRE_TEST), since listing them
#   runs the program under Wine and the cross-width tests need the other
#   build's programs. Wine's prefix and settings come from the emulator,
#   tools/wine-run.sh, alone.
#   WholeProgram.NAME runs the program once more, whole: every test in one
#   process, in order, as a developer runs it. A test that passes only in a
#   fresh process fails there. WHOLE_PROGRAM_ARGS are given to that run
#   only.
#   DEPENDS: other targets that the tests run, built before NAME.
#   FIXTURES_REQUIRED: one CTest fixture all its tests need (a list would
#   be split on its way through the discovery).
#   RESOURCE_LOCK: one lock that all its tests and its whole run hold, so
#   that none of them runs beside another (the same test of the single and
#   the whole run included).
#   NO_TESTS: the program is built, as a peer of another tree's tests, but
#   registers none.
function(ryipc_add_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_TESTS" "FIXTURES_REQUIRED;RESOURCE_LOCK"
                        "SOURCES;LIBRARIES;DEPENDS;WHOLE_PROGRAM_ARGS")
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

  set(properties)
  foreach(property FIXTURES_REQUIRED RESOURCE_LOCK)
    if(arg_${property})
      list(APPEND properties ${property} ${arg_${property}})
    endif()
  endforeach()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 ${properties})

  # The emulator runs it, as it runs the single tests. The whole program
  # takes up to a minute on an idle machine (ryipc_tool_tests, 64-bit); the
  # timeout leaves room for a loaded 2-core one. A high COST starts these
  # long runs first, beside the short single tests, not after them.
  add_test(NAME WholeProgram.${name} COMMAND ${name} ${arg_WHOLE_PROGRAM_ARGS})
  set_tests_properties(WholeProgram.${name} PROPERTIES TIMEOUT 1200 COST 1000 ${properties})
endfunction()
