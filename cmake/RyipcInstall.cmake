# RyipcInstall.cmake — the install tree of ryipc:
#   include/ryipc.h
#   include/ryipc.hpp, include/ryipc/*.hpp   the header-only C++ layer
#   bin/ryipc.dll, bin/ryipcctl.exe
#   lib/libryipc.dll.a   MinGW import library (binds the Name@N stdcall symbols)
#   lib/ryipc.lib        import library for Microsoft's linker (same binding)
#   lib/cmake/ryipc/     package config: find_package(ryipc CONFIG) -> ryipc::ryipc
#   lib/pkgconfig/ryipc.pc
#   examples/            the C and C++ examples, with a CMakeLists.txt that builds
#                        them against the tree they lie in
#   share/doc/ryipc/     README.md (the archive's own), LICENSE, and
#                        THIRD-PARTY-NOTICES.txt for what is linked in
# Everything belongs to the component "ryipc", but for the PDBs (component
# "symbols"); test programs, benchmarks and GoogleTest have no install rules.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

if(MSVC)
  # The linker's own import library is lib/ryipc.lib (the target's
  # ARCHIVE), and there is no MinGW one.
  set(RYIPC_MSVC_IMPORT_LIBRARY "")
else()
  # Microsoft's linker reads import libraries in its own short-import
  # format, which llvm-dlltool writes. -k: the symbols keep their @N (what
  # callers of a stdcall function ask for) while the DLL is bound by the
  # undecorated name.
  find_program(RYIPC_LLVM_DLLTOOL llvm-dlltool)
  if(NOT RYIPC_LLVM_DLLTOOL OR NOT EXISTS "${RYIPC_LLVM_DLLTOOL}")
    message(FATAL_ERROR
      "llvm-dlltool was not found (RYIPC_LLVM_DLLTOOL=${RYIPC_LLVM_DLLTOOL}): it writes lib/ryipc.lib, "
      "the import library for Microsoft's linker. Install Debian's 'llvm' package (tools/bootstrap.sh does).")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(RYIPC_LLVM_DLLTOOL_MACHINE i386:x86-64)
  else()
    set(RYIPC_LLVM_DLLTOOL_MACHINE i386)
  endif()
  set(RYIPC_MSVC_IMPORT_LIBRARY ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/ryipc.lib)
  add_custom_command(OUTPUT ${RYIPC_MSVC_IMPORT_LIBRARY}
    COMMAND ${RYIPC_LLVM_DLLTOOL} -m ${RYIPC_LLVM_DLLTOOL_MACHINE} -k
            -d ${RYIPC_IMPORT_DEF} -D ryipc.dll -l ${RYIPC_MSVC_IMPORT_LIBRARY}
    DEPENDS ${RYIPC_IMPORT_DEF}
    COMMENT "Writing lib/ryipc.lib, the import library for Microsoft's linker")
  add_custom_target(ryipc_msvc_import_library ALL DEPENDS ${RYIPC_MSVC_IMPORT_LIBRARY})
endif()

set(RYIPC_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ryipc)
set(_ryipc_component COMPONENT ryipc)

set(_ryipc_programs ryipc)
if(TARGET ryipcctl)
  list(APPEND _ryipc_programs ryipcctl)
endif()
install(TARGETS ${_ryipc_programs}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ${_ryipc_component}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} ${_ryipc_component})
# The PDBs, where the build writes them (the release build, and Microsoft's
# linker with debug information), are the component "symbols": the symbols
# archive beside the release archive.
foreach(program IN LISTS _ryipc_programs)
  if(RYIPC_PDB)
    install(FILES $<TARGET_FILE_DIR:${program}>/$<TARGET_FILE_BASE_NAME:${program}>.pdb
            DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT symbols)
  elseif(MSVC)
    install(FILES $<TARGET_PDB_FILE:${program}> DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT symbols OPTIONAL)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/include/ryipc.h ${PROJECT_SOURCE_DIR}/include/ryipc.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${_ryipc_component})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ryipc DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        ${_ryipc_component} FILES_MATCHING PATTERN "*.hpp")
if(RYIPC_MSVC_IMPORT_LIBRARY)
  install(FILES ${RYIPC_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR} ${_ryipc_component})
endif()

# The package config is written by hand rather than exported: the imported
# target carries the import library that suits the consumer's linker.
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ryipcConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/ryipcConfig.cmake
  INSTALL_DESTINATION ${RYIPC_CMAKE_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
# Not ARCH_INDEPENDENT: a consumer of the other pointer width is refused.
# While the version is 0.x every minor version may break what the one before
# offered, so only the same minor version is compatible.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_ryipc_compatibility SameMinorVersion)
else()
  set(_ryipc_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ryipcConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ${_ryipc_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/package/ryipcConfig.cmake
              ${PROJECT_BINARY_DIR}/package/ryipcConfigVersion.cmake
        DESTINATION ${RYIPC_CMAKE_PACKAGE_DIR} ${_ryipc_component})

configure_file(${PROJECT_SOURCE_DIR}/cmake/ryipc.pc.in ${PROJECT_BINARY_DIR}/package/ryipc.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/ryipc.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${_ryipc_component})

install(FILES ${PROJECT_SOURCE_DIR}/examples/echo_server.c ${PROJECT_SOURCE_DIR}/examples/echo_client.c
              ${PROJECT_SOURCE_DIR}/examples/echo_server.cpp ${PROJECT_SOURCE_DIR}/examples/echo_client.cpp
              ${PROJECT_SOURCE_DIR}/examples/authorised_server.cpp
        DESTINATION examples ${_ryipc_component})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/examples-in-archive.cmake DESTINATION examples
        RENAME CMakeLists.txt ${_ryipc_component})

# The notices of what the MinGW build links into the DLL and the programs:
# the MinGW-w64 runtime (winpthreads included), GCC's runtime (libgcc,
# libstdc++) and, in ryipcctl, CLI11; from Debian's copyright files of
# exactly those packages.
set(RYIPC_NOTICES ${PROJECT_BINARY_DIR}/package/THIRD-PARTY-NOTICES.txt)
if(MSVC)
  set(_ryipc_notice_sources)
  set(_ryipc_notice_intro "The C and C++ runtime are Microsoft's. ryipcctl.exe, where it is built, "
      "contains CLI11 (https://github.com/CLIUtils/CLI11), under the 3-Clause BSD licence of its "
      "LICENSE file.")
else()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_ryipc_notice_sources mingw-w64-x86-64-dev gcc-mingw-w64-base libcli11-dev)
  else()
    set(_ryipc_notice_sources mingw-w64-i686-dev gcc-mingw-w64-base libcli11-dev)
  endif()
  set(_ryipc_notice_intro
      "ryipc.dll, ryipcctl.exe and the examples are linked statically with the MinGW-w64 runtime "
      "(winpthreads included) and with GCC's runtime libraries (libgcc, libstdc++), which the GCC "
      "Runtime Library Exception covers, and ryipcctl.exe also contains CLI11. Their notices follow, "
      "as Debian ships them with the packages the build used.")
endif()
string(JOIN "" _ryipc_notices "Third-party notices of ryipc ${PROJECT_VERSION}\n\n" ${_ryipc_notice_intro} "\n")
foreach(package IN LISTS _ryipc_notice_sources)
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${copyright} is missing: the release's notices need Debian's ${package}")
  endif()
  file(READ ${copyright} text)
  string(APPEND _ryipc_notices "\n==== ${package} ====\n\n${text}")
endforeach()
file(WRITE ${RYIPC_NOTICES}.new "${_ryipc_notices}")
file(COPY_FILE ${RYIPC_NOTICES}.new ${RYIPC_NOTICES} ONLY_IF_DIFFERENT)
file(REMOVE ${RYIPC_NOTICES}.new)
install(FILES ${PROJECT_SOURCE_DIR}/docs/release-README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME README.md ${_ryipc_component})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${RYIPC_NOTICES}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} ${_ryipc_component})
