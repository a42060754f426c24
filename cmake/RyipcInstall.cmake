# RyipcInstall.cmake — the install tree of ryipc:
#   include/ryipc.h
#   bin/ryipc.dll, bin/ryipcctl.exe
#   lib/libryipc.dll.a   MinGW import library (binds the Name@N stdcall symbols)
#   lib/ryipc.lib        import library for Microsoft's linker (same binding)
#   lib/cmake/ryipc/     package config: find_package(ryipc CONFIG) -> ryipc::ryipc
#   lib/pkgconfig/ryipc.pc
#   share/doc/ryipc/     README.md, LICENSE
# Everything belongs to the component "ryipc"; test programs, benchmarks and
# GoogleTest have no install rules.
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
install(FILES ${PROJECT_SOURCE_DIR}/include/ryipc.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${_ryipc_component})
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

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} ${_ryipc_component})
