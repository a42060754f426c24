# consumer.cmake — builds programs against the installed tree at PREFIX the
# ways a MinGW user does:
#   OUT/cmake:   tests/package/consumer, which finds the package with
#                find_package(ryipc CONFIG) (echo_server, echo_client, and
#                the C++ example echo_client_cpp on ryipc.hpp);
#   OUT/installed-examples: the tree's own examples/, by a toolchain that
#                searches for packages only under its root path;
#   OUT/by-hand: echo_client compiled with the flags of lib/pkgconfig/ryipc.pc.
# Usage: cmake -DSOURCE=... -DPREFIX=... -DOUT=... -DTOOLCHAIN=... -DCC=... -P consumer.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)
file(REMOVE_RECURSE ${OUT})

ryipc_run("configuring the consumer project" ${CMAKE_COMMAND}
  -S ${SOURCE}/tests/package/consumer -B ${OUT}/cmake
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${PREFIX}
  -DRYIPC_EXAMPLES_DIR=${SOURCE}/examples -DCMAKE_BUILD_TYPE=Release)
ryipc_run("building the consumer project" ${CMAKE_COMMAND} --build ${OUT}/cmake)
foreach(file echo_server.exe echo_client.exe echo_client_cpp.exe ryipc.dll)
  if(NOT EXISTS ${OUT}/cmake/${file})
    message(FATAL_ERROR "the consumer build has no ${file}")
  endif()
endforeach()
# The DLL beside the programs is the installed one.
file(SHA256 ${PREFIX}/bin/ryipc.dll want)
file(SHA256 ${OUT}/cmake/ryipc.dll got)
if(NOT want STREQUAL got)
  message(FATAL_ERROR "the consumer's ryipc.dll is not the installed one")
endif()

# The examples as the archive holds them, with their own CMakeLists.txt, by
# a toolchain that searches for packages only under its root path.
file(WRITE ${OUT}/strict-toolchain.cmake
  "include(${TOOLCHAIN})\nset(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)\n")
ryipc_run("configuring the installed examples" ${CMAKE_COMMAND}
  -S ${PREFIX}/examples -B ${OUT}/installed-examples
  -DCMAKE_TOOLCHAIN_FILE=${OUT}/strict-toolchain.cmake -DCMAKE_BUILD_TYPE=Release)
ryipc_run("building the installed examples" ${CMAKE_COMMAND} --build ${OUT}/installed-examples)
foreach(file echo_server.exe echo_client.exe echo_server_cpp.exe echo_client_cpp.exe
             authorised_server.exe ryipc.dll)
  if(NOT EXISTS ${OUT}/installed-examples/${file})
    message(FATAL_ERROR "the installed examples' build has no ${file}")
  endif()
endforeach()

# By hand: what `pkg-config --cflags --libs ryipc` prints, without needing
# pkg-config on the machine.
file(STRINGS ${PREFIX}/lib/pkgconfig/ryipc.pc pc)
set(pcfiledir ${PREFIX}/lib/pkgconfig)
set(flags)
foreach(line IN LISTS pc)
  if(line MATCHES "^([a-z]+)=(.*)$")
    string(CONFIGURE "${CMAKE_MATCH_2}" value)
    set(${CMAKE_MATCH_1} "${value}")
  elseif(line MATCHES "^(Cflags|Libs): (.*)$")
    string(CONFIGURE "${CMAKE_MATCH_2}" value)
    separate_arguments(value UNIX_COMMAND "${value}")
    list(APPEND flags ${value})
  endif()
endforeach()
file(MAKE_DIRECTORY ${OUT}/by-hand)
ryipc_run("compiling echo_client.c by hand" ${CC} -o ${OUT}/by-hand/echo_client.exe
  ${SOURCE}/examples/echo_client.c ${flags} -static)
file(COPY ${PREFIX}/bin/ryipc.dll DESTINATION ${OUT}/by-hand)
