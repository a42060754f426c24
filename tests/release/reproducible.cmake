# reproducible.cmake — a second release build of SOURCE in another
# directory, of another depth, writes the same release archive and the same
# symbols archive as the first, whose archives are in FIRST: the images,
# the PDBs and their signatures included. A difference is named by entry.
# Usage: cmake -DSOURCE=... -DTOOLCHAIN=... -DFIRST=... -DOUT=... -P reproducible.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../package/run_step.cmake)
file(REMOVE_RECURSE ${OUT})
ryipc_run("the second release build" ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DTOOLCHAIN=${TOOLCHAIN}
  -DBUILD=${OUT}/another/build-directory -DOUT=${OUT}/packages
  -P ${CMAKE_CURRENT_LIST_DIR}/build_release.cmake)
file(GLOB archives RELATIVE ${FIRST} ${FIRST}/*.zip)
list(LENGTH archives count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "${FIRST} holds ${count} archives, not the release and the symbols archive")
endif()
foreach(archive IN LISTS archives)
  file(SHA256 ${FIRST}/${archive} first)
  file(SHA256 ${OUT}/packages/${archive} second)
  if(first STREQUAL second)
    message(STATUS "the same bytes from both builds: ${archive}")
    continue()
  endif()
  file(ARCHIVE_EXTRACT INPUT ${FIRST}/${archive} DESTINATION ${OUT}/first/${archive})
  file(ARCHIVE_EXTRACT INPUT ${OUT}/packages/${archive} DESTINATION ${OUT}/second/${archive})
  ryipc_tree(entries ${OUT}/first/${archive})
  set(differing)
  foreach(entry IN LISTS entries)
    file(SHA256 ${OUT}/first/${archive}/${entry} a)
    if(EXISTS ${OUT}/second/${archive}/${entry})
      file(SHA256 ${OUT}/second/${archive}/${entry} b)
    else()
      set(b missing)
    endif()
    if(NOT a STREQUAL b)
      list(APPEND differing ${entry})
    endif()
  endforeach()
  message(FATAL_ERROR "${archive} differs between the two builds; its entries that differ: "
                      "${differing} (none: the archive's own fields)")
endforeach()
