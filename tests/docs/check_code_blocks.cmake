# check_code_blocks.cmake — every fenced code block of README.md and
# docs/*.md under SOURCE_DIR is marked as code_blocks.cmake says, so that
# no C or C++ block escapes the build that compiles them, and every block
# closes. Fails naming each file and line that is not.
# Usage: cmake -DSOURCE_DIR=<dir> -P check_code_blocks.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/code_blocks.cmake)

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR is not a directory: ${SOURCE_DIR}")
endif()
ryipc_documentation_files("${SOURCE_DIR}" docs)
if(NOT docs)
  message(FATAL_ERROR "no README.md or docs/*.md in ${SOURCE_DIR}")
endif()

set(faults)
set(checked 0)
foreach(doc IN LISTS docs)
  ryipc_read_code_blocks("${SOURCE_DIR}/${doc}" block)
  set(indices)
  if(block_COUNT GREATER 0)
    foreach(i RANGE 1 ${block_COUNT})
      list(APPEND indices ${i})
    endforeach()
  endif()
  foreach(i IN LISTS indices)
    math(EXPR checked "${checked} + 1")
    ryipc_parse_block_info("${block_${i}_INFO}" language kind name error)
    if(error)
      list(APPEND faults "${doc}:${block_${i}_FENCE_LINE}: the block ${error}")
    endif()
  endforeach()
  if(block_UNCLOSED)
    list(APPEND faults "${doc}:${block_UNCLOSED}: the block never closes")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "code blocks not marked for the build:\n  ${text}")
endif()
list(LENGTH docs doc_count)
message(STATUS "${checked} code blocks in ${doc_count} files are marked")
