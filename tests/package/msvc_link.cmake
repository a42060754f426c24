# msvc_link.cmake — links a program against lib/ryipc.lib with lld-link,
# LLVM's linker for Microsoft's formats, as Microsoft's toolchain would.
# The object comes from the MinGW compiler (COFF as well); it has its own
# entry point and is compiled freestanding (no calls to C library functions
# appear), so no C runtime takes part; kernel32 comes from MinGW's import
# library, which lld-link reads as well. The installed DLL goes beside it.
# Usage: cmake -DSOURCE=... -DPREFIX=... -DOUT=... -DCC=... -DLLD_LINK=...
#              -DSYSTEM_LIBS=dir-of-libkernel32.a -DMACHINE=X86|X64 -P msvc_link.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)
if(NOT LLD_LINK OR NOT EXISTS "${LLD_LINK}")
  message(FATAL_ERROR "lld-link was not found (LLD_LINK=${LLD_LINK}): install Debian's 'lld' package")
endif()
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
ryipc_run("compiling msvc_link_check.c" ${CC} -O2 -c -ffreestanding -fno-tree-loop-distribute-patterns -fno-asynchronous-unwind-tables
  -I${PREFIX}/include ${SOURCE}/tests/package/msvc_link_check.c -o ${OUT}/msvc_link_check.obj)
if(MACHINE STREQUAL "X86")
  set(entry /entry:Start@0 /safeseh:no)
else()
  set(entry /entry:Start)
endif()
ryipc_run("lld-link" ${LLD_LINK} /nologo /subsystem:console /nodefaultlib ${entry} /machine:${MACHINE}
  /out:${OUT}/msvc_link_check.exe ${OUT}/msvc_link_check.obj ${PREFIX}/lib/ryipc.lib
  ${SYSTEM_LIBS}/libkernel32.a)
file(COPY ${PREFIX}/bin/ryipc.dll DESTINATION ${OUT})
