# Cross build for 32-bit Windows with MinGW-w64. The -posix compilers are the
# ones GoogleTest builds with (std::mutex); the library itself uses Win32
# synchronisation only. Test programs run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(_prefix i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)
