# install_tree.cmake — installs the build, stripped as the release archive
# holds it, into a fresh PREFIX and checks that the tree holds exactly the
# files a user of the package gets.
# Usage: cmake -DSOURCE=... -DBUILD=... -DPREFIX=... -P install_tree.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)
file(REMOVE_RECURSE ${PREFIX})
ryipc_run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --strip)

# The C++ headers are those of the source tree, each of them.
file(GLOB_RECURSE cpp_headers RELATIVE ${SOURCE}/include ${SOURCE}/include/ryipc/*.hpp)
list(TRANSFORM cpp_headers PREPEND include/)
set(expected
  bin/ryipc.dll bin/ryipcctl.exe include/ryipc.h include/ryipc.hpp ${cpp_headers}
  lib/cmake/ryipc/ryipcConfig.cmake lib/cmake/ryipc/ryipcConfigVersion.cmake
  lib/libryipc.dll.a lib/pkgconfig/ryipc.pc lib/ryipc.lib
  share/doc/ryipc/LICENSE share/doc/ryipc/README.md share/doc/ryipc/THIRD-PARTY-NOTICES.txt
  examples/CMakeLists.txt examples/echo_client.c examples/echo_server.c
  examples/authorised_server.cpp examples/echo_client.cpp examples/echo_server.cpp)
list(SORT expected)
ryipc_tree(found ${PREFIX})
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "the install tree differs:\n  expected ${expected}\n  found    ${found}")
endif()

# The pkg-config file is relocatable: its directories, resolved from where
# it lies, hold the header and the MinGW import library.
file(STRINGS ${PREFIX}/lib/pkgconfig/ryipc.pc pc)
set(pcfiledir ${PREFIX}/lib/pkgconfig)
foreach(line IN LISTS pc)
  if(line MATCHES "^([a-z]+)=(.*)$")
    string(CONFIGURE "${CMAKE_MATCH_2}" value)
    set(${CMAKE_MATCH_1} "${value}")
  endif()
endforeach()
foreach(file "${includedir}/ryipc.h" "${includedir}/ryipc.hpp" "${libdir}/libryipc.dll.a")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "ryipc.pc names ${file}, which the install tree lacks")
  endif()
endforeach()
message(STATUS "install tree: ${found}")
