# Cross build for 64-bit Windows with MinGW-w64. The -posix compilers are the
# ones GoogleTest builds with (std::mutex); the library itself uses Win32
# synchronisation only. Test programs run under Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(_prefix x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)
