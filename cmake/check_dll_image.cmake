# check_dll_image.cmake — checks the import and export tables of ryipc.dll.
# Usage: cmake -DOBJDUMP=... -DDLL=... -P check_dll_image.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

# Imports: system DLLs only, never a MinGW runtime DLL.
set(system_dlls KERNEL32.dll ADVAPI32.dll msvcrt.dll ntdll.dll USER32.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  string(TOUPPER "${name}" upper)
  set(allowed FALSE)
  foreach(system IN LISTS system_dlls)
    string(TOUPPER "${system}" system_upper)
    if(upper STREQUAL system_upper)
      set(allowed TRUE)
    endif()
  endforeach()
  if(NOT allowed)
    message(FATAL_ERROR "ryipc.dll imports ${name}, which is not a system DLL")
  endif()
  message(STATUS "imports ${name}")
endforeach()

# Exports: exactly these names at exactly these ordinals.
set(expected
  "2 RyIpcCreateServer" "3 RyIpcCreateServerEx" "4 RyIpcWaitForConnect" "5 RyIpcInvoke"
  "6 RyIpcCloseServer" "7 RyIpcConnect" "8 RyIpcConnectEx" "9 RyIpcCall"
  "10 RyIpcSetClientPrivacy" "11 RyIpcCloseClient" "12 RyIpcGetClientIdentity")
string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" _ "${dump}")
set(base ${CMAKE_MATCH_1})
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[ 0-9]+\\] [A-Za-z0-9_@]+\n)+)" _ "${dump}")
string(REGEX MATCHALL "\\[[ 0-9]+\\] [A-Za-z0-9_@]+" rows "${CMAKE_MATCH_1}")
set(found)
foreach(row IN LISTS rows)
  string(REGEX MATCH "\\[ *([0-9]+)\\] ([A-Za-z0-9_@]+)" _ "${row}")
  math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
  list(APPEND found "${ordinal} ${CMAKE_MATCH_2}")
endforeach()
list(SORT expected)
list(SORT found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ:\n  expected ${expected}\n  found    ${found}")
endif()
message(STATUS "exports: ${found}")

# No C++ stream or locale code: nothing in the library writes text, and that
# machinery would more than double the DLL. Read from the symbol table of
# the build tree's (unstripped) DLL.
execute_process(COMMAND ${OBJDUMP} -t ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump -t failed on ${DLL}")
endif()
if(NOT symbols MATCHES "RyIpcCall")
  message(FATAL_ERROR "${DLL} has no symbol table to check for stream code; check the unstripped DLL")
endif()
string(REGEX MATCHALL "[_A-Za-z0-9]*(basic_ostream|basic_streambuf|ios_base|_ZNSt6locale|_ZNSo)[_A-Za-z0-9]*"
       streams "${symbols}")
if(streams)
  list(REMOVE_DUPLICATES streams)
  list(LENGTH streams count)
  list(SUBLIST streams 0 5 sample)
  message(FATAL_ERROR "ryipc.dll holds ${count} C++ stream or locale symbols, such as ${sample}")
endif()
message(STATUS "no C++ stream or locale code")
