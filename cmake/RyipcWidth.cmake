# RyipcWidth.cmake — what differs between the 32-bit and the 64-bit build.
#   RYIPC_PLATFORM          win32 or win64 (the release archive's name)
#   RYIPC_UNDECORATED_DEF   src/dll/ryipc.def without the @N: what Microsoft's
#                           linker exports from (it exports a .def's names as
#                           written, and finds _Name@N for Name on x86)
#   RYIPC_IMPORT_DEF        the module-definition file that the MinGW build's
#                           import libraries are written from. 32-bit callers
#                           ask for the stdcall names (Name@N), which
#                           src/dll/ryipc.def lists; x64 has one calling
#                           convention and no decoration, so its import
#                           libraries come from the undecorated copy.
set(RYIPC_UNDECORATED_DEF ${PROJECT_BINARY_DIR}/ryipc-undecorated.def)
file(READ ${PROJECT_SOURCE_DIR}/src/dll/ryipc.def _ryipc_def)
string(REGEX REPLACE "(RyIpc[A-Za-z]+)@[0-9]+" "\\1" _ryipc_def "${_ryipc_def}")
string(PREPEND _ryipc_def "; Written by the build from src/dll/ryipc.def, without the @N.\n")
file(WRITE ${RYIPC_UNDECORATED_DEF}.new "${_ryipc_def}")
file(COPY_FILE ${RYIPC_UNDECORATED_DEF}.new ${RYIPC_UNDECORATED_DEF} ONLY_IF_DIFFERENT)
file(REMOVE ${RYIPC_UNDECORATED_DEF}.new)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/dll/ryipc.def)
unset(_ryipc_def)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(RYIPC_PLATFORM win64)
  set(RYIPC_IMPORT_DEF ${RYIPC_UNDECORATED_DEF})
else()
  set(RYIPC_PLATFORM win32)
  set(RYIPC_IMPORT_DEF ${PROJECT_SOURCE_DIR}/src/dll/ryipc.def)
endif()
