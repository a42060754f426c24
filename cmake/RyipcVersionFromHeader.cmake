# RyipcVersionFromHeader.cmake — the project's version is the one written in
# include/ryipc.h (RYIPC_VERSION_MAJOR, _MINOR, _PATCH), so the header, the
# version resources and the package can never disagree. Sets RYIPC_VERSION;
# included before project().
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/ryipc.h _ryipc_version_lines
     REGEX "^#define RYIPC_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+$")
foreach(_part MAJOR MINOR PATCH)
  set(_ryipc_${_part})
  foreach(_line IN LISTS _ryipc_version_lines)
    if(_line MATCHES "^#define RYIPC_VERSION_${_part} +([0-9]+)$")
      set(_ryipc_${_part} ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(_ryipc_${_part} STREQUAL "")
    message(FATAL_ERROR "include/ryipc.h has no line '#define RYIPC_VERSION_${_part} N'")
  endif()
endforeach()
set(RYIPC_VERSION ${_ryipc_MAJOR}.${_ryipc_MINOR}.${_ryipc_PATCH})
unset(_ryipc_version_lines)
