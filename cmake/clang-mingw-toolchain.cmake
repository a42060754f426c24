# clang-mingw-toolchain.cmake — the release build: clang and lld for the
# MinGW-w64 target, with MinGW-w64's headers, CRT and GCC's libstdc++, so
# the images are those of the GCC build's ABI, and lld writes a PDB beside
# each of them that Visual Studio and WinDbg read. Each width's file sets
# CMAKE_SYSTEM_PROCESSOR and _prefix, then includes this.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)

find_program(RYIPC_CLANG clang-14 REQUIRED)
find_program(RYIPC_CLANGXX clang++-14 REQUIRED)
set(CMAKE_C_COMPILER ${RYIPC_CLANG})
set(CMAKE_CXX_COMPILER ${RYIPC_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${_prefix})
set(CMAKE_CXX_COMPILER_TARGET ${_prefix})
# The -posix GCC's libstdc++ and libgcc: clang would take the -win32 one.
set(_gcc /usr/lib/gcc/${_prefix}/12-posix)
set(_cxx_include "-isystem ${_gcc}/include/c++ -isystem ${_gcc}/include/c++/${_prefix}")
set(CMAKE_CXX_FLAGS_INIT "${_cxx_include}")
# -B: GCC's crtbegin.o and crtend.o, not MinGW-w64's, which are for LLVM's
# unwinder: GCC's register the image's DWARF unwind tables (32-bit) with
# libgcc's, without which every exception would end the process.
# -pthread: winpthread after them, which GCC's driver links by itself.
set(_link "-fuse-ld=lld -B${_gcc}/ -L${_gcc} -pthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_link}")
# The debug information is CodeView, which lld gathers into the PDB.
set(RYIPC_PDB ON)
