# RyipcPackage.cmake — the release archive: `cmake --build BUILD --target
# package` writes ryipc-VERSION-win32.zip (win64 for a 64-bit build) holding
# the stripped install tree under one top directory of the same name. With
# SOURCE_DATE_EPOCH set (tools/package.sh sets the commit's time) every entry
# carries that time, so one commit gives one archive.
set(CPACK_GENERATOR ZIP)
# Release binaries carry no debug information.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_NAME ryipc)
set(CPACK_PACKAGE_VENDOR "The ryipc developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# (CPack's own CPACK_PACKAGE_FILE_NAME is changed by include(CPack).)
set(RYIPC_PACKAGE_FILE_NAME ryipc-${PROJECT_VERSION}-${RYIPC_PLATFORM})
set(CPACK_PACKAGE_FILE_NAME ${RYIPC_PACKAGE_FILE_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Request/reply calls between Windows processes over named pipes")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL ryipc)
# The project, component and directory that an archive installs: the
# release archive's is "ryipc" (a single archive would otherwise hold every
# component).
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};ryipc;ryipc;/")
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)

# The symbols archive, where the build writes PDBs (the release build):
# `cmake --build BUILD --target symbols` writes
# ryipc-VERSION-PLATFORM-symbols.zip beside the release archive, from the
# release archive's CPack configuration with the component "symbols" alone.
if(RYIPC_PDB)
  set(_ryipc_symbols_config ${PROJECT_BINARY_DIR}/CPackSymbolsConfig.cmake)
  file(CONFIGURE OUTPUT ${_ryipc_symbols_config} CONTENT [[
include("@PROJECT_BINARY_DIR@/CPackConfig.cmake")
set(CPACK_COMPONENTS_ALL symbols)
set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;ryipc;symbols;/")
set(CPACK_PACKAGE_FILE_NAME "@RYIPC_PACKAGE_FILE_NAME@-symbols")
set(CPACK_STRIP_FILES OFF)
]] @ONLY)
  add_custom_target(symbols
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${_ryipc_symbols_config} -B ${CPACK_PACKAGE_DIRECTORY}
    COMMENT "Writing the symbols archive ${RYIPC_PACKAGE_FILE_NAME}-symbols.zip")
endif()
