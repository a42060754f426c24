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
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
