# RyipcWidth.cmake — what differs between the 32-bit and the 64-bit build.
#   RYIPC_PLATFORM     win32 or win64 (the release archive's name)
#   RYIPC_IMPORT_DEF   the module-definition file that import libraries are
#                      written from. 32-bit callers ask for the stdcall
#                      names (Name@N), which src/dll/ryipc.def lists; x64
#                      has one calling convention and no decoration, so its
#                      import libraries come from a copy without the @N.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(RYIPC_PLATFORM win64)
  set(RYIPC_IMPORT_DEF ${PROJECT_BINARY_DIR}/ryipc-x64.def)
  file(READ ${PROJECT_SOURCE_DIR}/src/dll/ryipc.def _ryipc_def)
  string(REGEX REPLACE "(RyIpc[A-Za-z]+)@[0-9]+" "\\1" _ryipc_def "${_ryipc_def}")
  string(PREPEND _ryipc_def "; Written by the build from src/dll/ryipc.def, without the @N that x64 names lack.\n")
  file(WRITE ${RYIPC_IMPORT_DEF}.new "${_ryipc_def}")
  file(COPY_FILE ${RYIPC_IMPORT_DEF}.new ${RYIPC_IMPORT_DEF} ONLY_IF_DIFFERENT)
  file(REMOVE ${RYIPC_IMPORT_DEF}.new)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/dll/ryipc.def)
  unset(_ryipc_def)
else()
  set(RYIPC_PLATFORM win32)
  set(RYIPC_IMPORT_DEF ${PROJECT_SOURCE_DIR}/src/dll/ryipc.def)
endif()
