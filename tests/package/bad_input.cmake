# bad_input.cmake — the package steps refuse bad input loudly:
#   CASE=unwritable-prefix  `cmake --install` into a prefix that cannot be
#                           made (a regular file where a directory must be)
#                           fails and names the path;
#   CASE=no-llvm-dlltool    configuring without llvm-dlltool fails, names
#                           the tool and generates no build system;
#   CASE=other-width        a consumer of the other pointer width does not
#                           take the package at PREFIX, and says why.
# Usage: cmake -DCASE=... -DSOURCE=... -DBUILD=... -DOUT=... -DTOOLCHAIN=...
#              [-DPREFIX=... -DOTHER_TOOLCHAIN=... -DWIDTH=32|64] -P bad_input.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

if(CASE STREQUAL "unwritable-prefix")
  file(WRITE ${OUT}/not-a-directory "")
  set(prefix ${OUT}/not-a-directory/prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(must_name "${OUT}/not-a-directory")
elseif(CASE STREQUAL "no-llvm-dlltool")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${OUT}/build
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DRYIPC_BUILD_TESTS=OFF
    -DRYIPC_LLVM_DLLTOOL=${OUT}/missing/llvm-dlltool
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(must_name "llvm-dlltool was not found")
  if(EXISTS ${OUT}/build/Makefile OR EXISTS ${OUT}/build/build.ninja)
    message(FATAL_ERROR "a build system was generated without llvm-dlltool")
  endif()
elseif(CASE STREQUAL "other-width")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/package/consumer -B ${OUT}/build
    -DCMAKE_TOOLCHAIN_FILE=${OTHER_TOOLCHAIN} -DCMAKE_PREFIX_PATH=${PREFIX}
    -DRYIPC_EXAMPLES_DIR=${SOURCE}/examples
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # The version file names the width of the package it turned down.
  set(must_name "(${WIDTH}bit)")
else()
  message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()

if(result EQUAL 0)
  message(FATAL_ERROR "${CASE}: the step reported success:\n${out}\n${err}")
endif()
# CMake wraps long messages: compare with the line breaks made spaces.
string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
string(FIND "${said}" "${must_name}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${CASE}: the failure does not name ${must_name}:\n${out}\n${err}")
endif()
message(STATUS "${CASE}: refused as it should be")
