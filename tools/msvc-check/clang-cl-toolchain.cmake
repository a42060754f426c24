# clang-cl-toolchain.cmake — the project's CMake build with Microsoft's
# driver (clang-cl) and ABI, against Wine's Windows and C runtime headers
# and libc++'s headers, as tools/msvc-check.sh runs it: it shows that the
# build configures and generates for an MSVC toolchain and compiles the
# library's code there. Nothing is linked into a program: there is no
# Windows SDK or Microsoft runtime here.
#   -DRYIPC_MSVC_CHECK_TARGET=x86_64 or i686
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
# The width reaches the try-compiles too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RYIPC_MSVC_CHECK_TARGET)
# Compiling is all that can be tried without the SDK's libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(_wine /usr/include/wine/wine)
set(_flags "/X -imsvc /usr/lib/llvm-14/include/c++/v1 -imsvc ${CMAKE_CURRENT_LIST_DIR}/include")
string(APPEND _flags " -imsvc ${_wine}/msvcrt -imsvc ${_wine}/windows")
string(APPEND _flags " /DWINE_UNICODE_NATIVE /D_LIBCPP_NO_VCRUNTIME -fms-compatibility-version=19.29")
foreach(name _InterlockedCompareExchange128 _InterlockedAnd64 _InterlockedCompareExchangePointer
             _InterlockedExchangeAdd64 _InterlockedExchangePointer _InterlockedIncrement64
             _InterlockedDecrement64 _InterlockedOr64 _InterlockedXor64)
  string(APPEND _flags " /D${name}=wine${name}")
endforeach()
set(CMAKE_C_FLAGS_INIT "${_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_flags} /Zc:__cplusplus")
set(CMAKE_RC_FLAGS_INIT "-I ${_wine}/windows")
