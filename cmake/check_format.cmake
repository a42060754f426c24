# check_format.cmake — every C and C++ source under SOURCE_DIR's folders of
# code is laid out as .clang-format says; fails naming each file that is not.
# Usage: cmake -DCLANG_FORMAT=<clang-format> -DSOURCE_DIR=<dir>
#              [-DEXCLUDE=<regex of paths relative to SOURCE_DIR>] -P check_format.cmake
# The folders are those of the project's code; SOURCE_DIR's build trees are
# never read.
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "CLANG_FORMAT is not set: install clang-format (tools/bootstrap.sh does)")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR is not a directory: ${SOURCE_DIR}")
endif()

set(sources)
foreach(folder include src tests tools examples bench)
  file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}"
       "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.hpp"
       "${SOURCE_DIR}/${folder}/*.c" "${SOURCE_DIR}/${folder}/*.cpp")
  list(APPEND sources ${found})
endforeach()
list(SORT sources)
set(checked)
foreach(source IN LISTS sources)
  if(NOT (EXCLUDE AND source MATCHES "${EXCLUDE}"))
    list(APPEND checked "${source}")
  endif()
endforeach()
list(LENGTH checked count)
# One run for all of them; each diagnostic begins with its file's name.
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${checked}
                WORKING_DIRECTORY "${SOURCE_DIR}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE diagnostics)
set(unformatted)
if(NOT status EQUAL 0)
  message("${diagnostics}")
  string(REGEX MATCHALL "(^|\n)[^\n:]+:[0-9]+:[0-9]+: error" places "${diagnostics}")
  foreach(place IN LISTS places)
    string(REGEX REPLACE "^\n?([^\n:]+):[0-9]+:[0-9]+: error$" "\\1" file "${place}")
    list(APPEND unformatted "${file}")
  endforeach()
  list(REMOVE_DUPLICATES unformatted)
  if(NOT unformatted)
    message(FATAL_ERROR "${CLANG_FORMAT} failed (${status})")
  endif()
endif()

if(unformatted)
  list(JOIN unformatted "\n  " text)
  message(FATAL_ERROR "files not laid out as .clang-format says "
                      "(run clang-format -i on them):\n  ${text}")
endif()
message(STATUS "${count} files in ${SOURCE_DIR} are laid out as .clang-format says")
