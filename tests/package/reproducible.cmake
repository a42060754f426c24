# reproducible.cmake — a second build of the same sources in another
# directory gives the same bytes: the stripped DLL and programs of its
# install tree equal those at PREFIX, and its release archive equals
# ARCHIVE (both made with the same SOURCE_DATE_EPOCH).
# Usage: cmake -DSOURCE=... -DTOOLCHAIN=... -DPREFIX=... -DARCHIVE=... -DOUT=...
#              -P reproducible.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: the archives' times would differ")
endif()
file(REMOVE_RECURSE ${OUT})
# A build path of another length and name than the first build's.
set(build ${OUT}/another/build-directory)
ryipc_run("configuring the second build" ${CMAKE_COMMAND} -S ${SOURCE} -B ${build}
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DRYIPC_BUILD_TESTS=OFF)
ryipc_run("building the second build" ${CMAKE_COMMAND} --build ${build} --parallel)
ryipc_run("installing the second build" ${CMAKE_COMMAND} --install ${build} --prefix ${OUT}/prefix --strip)
ryipc_run("packing the second build" ${CMAKE_CPACK_COMMAND} --config ${build}/CPackConfig.cmake
  -B ${OUT}/packages)

set(compared)
foreach(file bin/ryipc.dll bin/ryipcctl.exe lib/libryipc.dll.a lib/ryipc.lib)
  file(SHA256 ${PREFIX}/${file} first)
  file(SHA256 ${OUT}/prefix/${file} second)
  if(NOT first STREQUAL second)
    message(FATAL_ERROR "${file} differs between the two builds")
  endif()
  list(APPEND compared ${file})
endforeach()
# The examples, which no install holds, from the two build trees, stripped.
get_filename_component(first_build ${PREFIX}/../.. ABSOLUTE)
foreach(example echo_server echo_client echo_server_cpp echo_client_cpp authorised_server)
  foreach(tree first second)
    if(tree STREQUAL first)
      set(from ${first_build}/bin/${example}.exe)
    else()
      set(from ${build}/bin/${example}.exe)
    endif()
    ryipc_run("stripping ${example}.exe" ${STRIP} -o ${OUT}/${example}-${tree}.exe ${from})
  endforeach()
  file(SHA256 ${OUT}/${example}-first.exe first)
  file(SHA256 ${OUT}/${example}-second.exe second)
  if(NOT first STREQUAL second)
    message(FATAL_ERROR "${example}.exe differs between the two builds")
  endif()
  list(APPEND compared ${example}.exe)
endforeach()
get_filename_component(name ${ARCHIVE} NAME)
file(SHA256 ${ARCHIVE} first)
file(SHA256 ${OUT}/packages/${name} second)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "${name} differs between the two builds")
endif()
list(APPEND compared ${name})
message(STATUS "the same bytes from both builds: ${compared}")
