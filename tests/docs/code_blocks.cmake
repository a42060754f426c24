# code_blocks.cmake — the fenced code blocks of a Markdown file, for the
# build that compiles them and for the check that every one is marked.
#
# A block opens with three or more backticks (or tildes) and an info string,
# and closes with a line of the same character, at least as many, and
# nothing else. The info string of a C or C++ block says what it is:
#   ```c program [NAME]    a whole program, compiled as it stands
#   ```c fragment          statements, compiled inside a function body
#   ```c declaration       declarations at file scope, after ryipc.h: a
#                          declaration that repeats one of the header's
#                          must match it
#   ```cpp program [NAME]  ```cpp fragment  ```cpp declaration
#                          the same in C++17
# NAME, where given, names the program that the build makes of the block
# (doc_NAME.exe), so that a test can run it. Every other block names its
# language (```sh, ```bat, ```cmake, ```text, ...) and is not compiled.

# The languages whose blocks are compiled, and the spellings that would
# look like them but are refused, so that no C block slips by uncompiled.
set(RYIPC_DOC_COMPILED_LANGUAGES c cpp)
set(RYIPC_DOC_C_LIKE_LANGUAGES c cpp c++ cc cxx h hpp C C++ objc)
set(RYIPC_DOC_BLOCK_KINDS program fragment declaration)

# The characters that would change how a CMake list splits (its separator,
# the escape and brackets) stand in a file's lines as these control
# characters until ryipc_restore_line gives each line back.
string(ASCII 1 RYIPC_DOC_BACKSLASH)
string(ASCII 2 RYIPC_DOC_SEMICOLON)
string(ASCII 3 RYIPC_DOC_OPEN_BRACKET)
string(ASCII 4 RYIPC_DOC_CLOSE_BRACKET)

# ryipc_read_lines(FILE OUT)
#   Sets OUT to the lines of FILE as a list, one element a line (empty lines
#   included); give each element to ryipc_restore_line before reading it.
function(ryipc_read_lines file out)
  file(READ "${file}" content)
  string(REPLACE "\r" "" content "${content}")
  string(REPLACE "\\" "${RYIPC_DOC_BACKSLASH}" content "${content}")
  string(REPLACE ";" "${RYIPC_DOC_SEMICOLON}" content "${content}")
  string(REPLACE "[" "${RYIPC_DOC_OPEN_BRACKET}" content "${content}")
  string(REPLACE "]" "${RYIPC_DOC_CLOSE_BRACKET}" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# ryipc_restore_line(VAR) gives the line in VAR its own characters back.
macro(ryipc_restore_line var)
  string(REPLACE "${RYIPC_DOC_BACKSLASH}" "\\" ${var} "${${var}}")
  string(REPLACE "${RYIPC_DOC_SEMICOLON}" ";" ${var} "${${var}}")
  string(REPLACE "${RYIPC_DOC_OPEN_BRACKET}" "[" ${var} "${${var}}")
  string(REPLACE "${RYIPC_DOC_CLOSE_BRACKET}" "]" ${var} "${${var}}")
endmacro()

# ryipc_read_code_blocks(FILE PREFIX)
#   Reads FILE and sets, in the caller's scope:
#     PREFIX_COUNT           the number of blocks
#     PREFIX_<i>_LINE        the line of the block's first line of code
#     PREFIX_<i>_FENCE_LINE  the line of its opening fence
#     PREFIX_<i>_INFO        its info string, trimmed
#     PREFIX_<i>_TEXT        its code, each line ending in a newline
#   for i from 1, and PREFIX_UNCLOSED to the line of a fence that never
#   closes (empty when every block closes).
function(ryipc_read_code_blocks file prefix)
  ryipc_read_lines("${file}" lines)

  set(count 0)
  set(number 0)
  set(fence "")
  set(opened_at "")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    ryipc_restore_line(line)
    if(fence STREQUAL "")
      if(line MATCHES "^ *(```+|~~~+)(.*)$")
        set(fence "${CMAKE_MATCH_1}")
        string(STRIP "${CMAKE_MATCH_2}" info)
        math(EXPR count "${count} + 1")
        math(EXPR first "${number} + 1")
        set(opened_at ${number})
        set(text "")
      endif()
    else()
      string(SUBSTRING "${fence}" 0 1 fence_char)
      string(LENGTH "${fence}" fence_length)
      set(closing "")
      if(line MATCHES "^ *([`~]+) *$")
        set(closing "${CMAKE_MATCH_1}")
      endif()
      string(LENGTH "${closing}" closing_length)
      if(closing MATCHES "^[${fence_char}]+$")
        if(closing_length GREATER_EQUAL fence_length)
          set(${prefix}_${count}_LINE ${first} PARENT_SCOPE)
          set(${prefix}_${count}_FENCE_LINE ${opened_at} PARENT_SCOPE)
          set(${prefix}_${count}_INFO "${info}" PARENT_SCOPE)
          set(${prefix}_${count}_TEXT "${text}" PARENT_SCOPE)
          set(fence "")
          set(opened_at "")
          continue()
        endif()
      endif()
      string(APPEND text "${line}\n")
    endif()
  endforeach()
  if(NOT fence STREQUAL "")
    # The unclosed block is not counted.
    math(EXPR count "${count} - 1")
  endif()
  set(${prefix}_COUNT ${count} PARENT_SCOPE)
  set(${prefix}_UNCLOSED "${opened_at}" PARENT_SCOPE)
endfunction()

# ryipc_parse_block_info(INFO LANGUAGE KIND NAME ERROR)
#   Splits an info string into its language, kind and program name, and
#   sets ERROR to why the block is not marked as the build needs it (empty
#   when it is): no info string, a C-like language that is not one of the
#   compiled ones, or a compiled language without a known kind.
function(ryipc_parse_block_info info out_language out_kind out_name out_error)
  string(REGEX REPLACE "[ \t]+" ";" words "${info}")
  set(language "")
  set(kind "")
  set(name "")
  set(error "")
  list(LENGTH words word_count)
  if(info STREQUAL "")
    set(error "has no info string (```c program, ```c fragment, ```sh, ```text, ...)")
  else()
    list(GET words 0 language)
    if(word_count GREATER 1)
      list(GET words 1 kind)
    endif()
    if(word_count GREATER 2)
      list(GET words 2 name)
    endif()
    if(language IN_LIST RYIPC_DOC_COMPILED_LANGUAGES)
      if(NOT kind IN_LIST RYIPC_DOC_BLOCK_KINDS)
        set(error "is ```${info}: a ${language} block says `program`, `fragment` or `declaration`")
      elseif(NOT kind STREQUAL "program" AND NOT name STREQUAL "")
        set(error "is ```${info}: only a program has a name")
      elseif(word_count GREATER 3)
        set(error "is ```${info}: after the kind comes at most a program's name")
      elseif(NOT name STREQUAL "" AND NOT name MATCHES "^[A-Za-z0-9_]+$")
        set(error "is ```${info}: a program's name is letters, digits and _")
      endif()
    elseif(language IN_LIST RYIPC_DOC_C_LIKE_LANGUAGES)
      set(error "is ```${info}: C and C++ blocks are ```c or ```cpp, then `program`, `fragment` or `declaration`")
    endif()
  endif()
  set(${out_language} "${language}" PARENT_SCOPE)
  set(${out_kind} "${kind}" PARENT_SCOPE)
  set(${out_name} "${name}" PARENT_SCOPE)
  set(${out_error} "${error}" PARENT_SCOPE)
endfunction()

# ryipc_documentation_files(ROOT OUT)
#   The Markdown files whose blocks are compiled and checked: README.md and
#   docs/*.md under ROOT, as paths relative to ROOT.
function(ryipc_documentation_files root out)
  file(GLOB docs RELATIVE "${root}" "${root}/docs/*.md")
  list(SORT docs)
  set(files)
  if(EXISTS "${root}/README.md")
    list(APPEND files README.md)
  endif()
  list(APPEND files ${docs})
  set(${out} ${files} PARENT_SCOPE)
endfunction()
