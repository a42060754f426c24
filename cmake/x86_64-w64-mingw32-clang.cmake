# The release build for 64-bit Windows: clang and lld, with PDBs.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(_prefix x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw-toolchain.cmake)
