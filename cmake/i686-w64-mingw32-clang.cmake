# The release build for 32-bit Windows: clang and lld, with PDBs.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(_prefix i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw-toolchain.cmake)
