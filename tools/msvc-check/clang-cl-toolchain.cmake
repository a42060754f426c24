# clang-cl-toolchain.cmake — the project's CMake build with Microsoft's
# driver (clang-cl) and ABI, against Wine's Windows and C runtime headers
# and libc++'s headers, as tools/msvc-check.sh runs it: it shows that the
# build configures and generates for an MSVC toolchain and compiles the
# library's code there. Nothing is linked into a program: there is no
# Windows SDK or Microsoft runtime here.
#   -DRYIPC_MSVC_CHECK_TARGET=x86_64 or i686
#   -DRYIPC_MSVC_CHECK_FLAGS=the response file of the headers and defines
#    that tools/msvc-check.sh writes
#   -DRYIPC_MSVC_CHECK_WINE_HEADERS=Wine's header folder (for the resources)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
if(RYIPC_MSVC_CHECK_TARGET STREQUAL "i686")
  set(CMAKE_SYSTEM_PROCESSOR X86)
else()
  set(RYIPC_MSVC_CHECK_TARGET x86_64)
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_C_COMPILER_TARGET ${RYIPC_MSVC_CHECK_TARGET}-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET ${RYIPC_MSVC_CHECK_TARGET}-pc-windows-msvc)
# These reach the try-compiles too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RYIPC_MSVC_CHECK_TARGET RYIPC_MSVC_CHECK_FLAGS
     RYIPC_MSVC_CHECK_WINE_HEADERS)
# Compiling is all that can be tried without the SDK's libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_FLAGS_INIT "@${RYIPC_MSVC_CHECK_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "@${RYIPC_MSVC_CHECK_FLAGS} /Zc:__cplusplus")
set(CMAKE_RC_FLAGS_INIT "-I ${RYIPC_MSVC_CHECK_WINE_HEADERS}/windows")
