# check_layering.cmake — every #include "..." between the parts of src/dll
# runs down the layers of docs/architecture.md:
#
#   4  top       src/dll/*.cpp, *.h: the exports, load-time state, connections
#   3  protocol  src/dll/protocol/
#   2  pipe      src/dll/pipe/        crypto  src/dll/crypto/  (side by side)
#   1  crc32     src/dll/crc32/
#   0  core      src/dll/core/
#
# A file's layer is its folder's: no file is ranked on its own.
# A file may include headers of its own part and of lower layers, never of
# a higher layer nor of the other part of its own layer; every part may
# include the public ryipc.h for its types and wire constants.
# Usage: cmake -DSOURCE_DIR=<src/dll> -P check_layering.cmake
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR is not a directory: ${SOURCE_DIR}")
endif()

set(rank_top 4)
set(rank_protocol 3)
set(rank_pipe 2)
set(rank_crypto 2)
set(rank_crc32 1)
set(rank_core 0)

# part_of sets `out` to the part of the path `path`, relative to SOURCE_DIR.
function(part_of path out)
  if(path MATCHES "^([a-z0-9_]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(NOT path MATCHES "/")
    set(${out} top PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT sources)
set(violations)
set(checked 0)
foreach(source IN LISTS sources)
  part_of("${source}" from)
  if(NOT DEFINED rank_${from})
    list(APPEND violations "${source}: not in any layer")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    math(EXPR checked "${checked} + 1")
    if(header STREQUAL "ryipc.h")
      continue()
    endif()
    if(NOT EXISTS "${SOURCE_DIR}/${header}")
      list(APPEND violations "${source}: includes \"${header}\", which is not in src/dll")
      continue()
    endif()
    part_of("${header}" to)
    if(NOT DEFINED rank_${to})
      list(APPEND violations "${source}: includes \"${header}\", which is in no layer")
    elseif(to STREQUAL from)
      continue()
    elseif(rank_${to} GREATER_EQUAL rank_${from})
      list(APPEND violations
           "${source} (${from}, layer ${rank_${from}}) includes \"${header}\" (${to}, layer ${rank_${to}})")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes against the layering:\n  ${text}")
endif()
message(STATUS "${checked} includes in ${SOURCE_DIR} run down the layers")
