# build_release.cmake — builds the release tree BUILD from SOURCE with the
# release TOOLCHAIN (clang and lld, with PDBs) as tools/package.sh does, and
# writes its release archive and its symbols archive into OUT.
# Usage: cmake -DSOURCE=... -DTOOLCHAIN=... -DBUILD=... -DOUT=... -P build_release.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../package/run_step.cmake)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: the archives' times would differ")
endif()
file(REMOVE_RECURSE ${BUILD} ${OUT})
ryipc_run("configuring the release build" ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD}
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DRYIPC_BUILD_TESTS=OFF)
ryipc_run("building the release build" ${CMAKE_COMMAND} --build ${BUILD} --parallel)
ryipc_run("packing the release archive" ${CMAKE_CPACK_COMMAND} --config ${BUILD}/CPackConfig.cmake
  -B ${OUT})
ryipc_run("packing the symbols archive" ${CMAKE_COMMAND} --build ${BUILD} --target symbols)
file(GLOB written ${BUILD}/packages/*-symbols.zip)
file(COPY ${written} DESTINATION ${OUT})
