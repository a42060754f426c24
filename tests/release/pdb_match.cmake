# pdb_match.cmake — every image of the release archive ARCHIVE names, in its
# debug directory, the PDB of the symbols archive SYMBOLS that Visual Studio
# and WinDbg would load for it: the same GUID and age (llvm-readobj against
# llvm-pdbutil), and the PDB's bare name, no build path. The images carry no
# DWARF, and each PDB has the library's sources with their lines, under
# C:\ryipc. An image with another image's PDB is told apart.
# Usage: cmake -DARCHIVE=... -DSYMBOLS=... -DOUT=... -DREADOBJ=... -DPDBUTIL=...
#              -P pdb_match.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../package/run_step.cmake)
file(REMOVE_RECURSE ${OUT})
file(ARCHIVE_EXTRACT INPUT ${ARCHIVE} DESTINATION ${OUT}/release)
file(ARCHIVE_EXTRACT INPUT ${SYMBOLS} DESTINATION ${OUT}/symbols)
# The top directories are the archives' names without .zip.
string(REGEX REPLACE "\\.zip$" "" release_top "${ARCHIVE}")
get_filename_component(release_top ${release_top} NAME)
string(REGEX REPLACE "\\.zip$" "" symbols_top "${SYMBOLS}")
get_filename_component(symbols_top ${symbols_top} NAME)
set(images ${OUT}/release/${release_top}/bin)
set(pdbs ${OUT}/symbols/${symbols_top}/bin)

# The GUID and age an image asks for, in the registry form llvm-pdbutil
# prints: the first three fields are little-endian in the image.
function(image_signature image var)
  ryipc_run("reading the debug directory of ${image}" ${READOBJ} --coff-debug-directory ${image})
  set(out "${RYIPC_RUN_OUTPUT}")
  if(NOT out MATCHES "PDBGUID: \\(([0-9A-F ]+)\\)")
    message(FATAL_ERROR "${image} has no CodeView record in its debug directory:\n${out}")
  endif()
  string(REPLACE " " ";" b "${CMAKE_MATCH_1}")
  list(GET b 3 2 1 0 d1)
  list(GET b 5 4 d2)
  list(GET b 7 6 d3)
  list(GET b 8 9 d4)
  list(GET b 10 11 12 13 14 15 d5)
  string(REPLACE ";" "" guid "{${d1}-${d2}-${d3}-${d4}-${d5}}")
  string(REGEX MATCH "PDBAge: ([0-9]+)" _ "${out}")
  set(age ${CMAKE_MATCH_1})
  string(REGEX MATCH "PDBFileName: ([^\n]*)" _ "${out}")
  set(${var} "${guid} age ${age} name ${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(pdb_signature pdb var)
  ryipc_run("reading ${pdb}" ${PDBUTIL} dump --summary ${pdb})
  string(REGEX MATCH "GUID: ({[0-9A-F-]+})" _ "${RYIPC_RUN_OUTPUT}")
  set(guid ${CMAKE_MATCH_1})
  string(REGEX MATCH "\n  Age: ([0-9]+)" _ "${RYIPC_RUN_OUTPUT}")
  get_filename_component(name ${pdb} NAME)
  set(${var} "${guid} age ${CMAKE_MATCH_1} name ${name}" PARENT_SCOPE)
endfunction()

# Each image with a source of its own that its PDB must name, with lines.
foreach(entry "ryipc.dll|src/dll/exports.cpp" "ryipcctl.exe|tools/ryipcctl/main.cpp")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 image)
  list(GET entry 1 source)
  get_filename_component(base ${image} NAME_WLE)
  execute_process(COMMAND ${READOBJ} --sections ${images}/${image} OUTPUT_VARIABLE sections)
  if(sections MATCHES "Name: \\.debug_")
    message(FATAL_ERROR "${image} carries DWARF sections: it is not stripped")
  endif()
  image_signature(${images}/${image} wanted)
  pdb_signature(${pdbs}/${base}.pdb have)
  if(NOT wanted STREQUAL have)
    message(FATAL_ERROR "${image} asks for ${wanted}; ${base}.pdb is ${have}")
  endif()
  message(STATUS "${image} and ${base}.pdb: ${have}")

  string(REPLACE "/" "\\\\" pattern "C:/ryipc/${source}")
  string(REPLACE "." "\\." pattern "${pattern}")
  ryipc_run("reading the lines of ${base}.pdb" ${PDBUTIL} dump --l ${pdbs}/${base}.pdb)
  if(NOT RYIPC_RUN_OUTPUT MATCHES "${pattern} \\(MD5[^\n]*\n +[0-9A-F:-]+, line/addr entries = [1-9]")
    message(FATAL_ERROR "${base}.pdb has no lines of C:\\ryipc\\${source}")
  endif()
endforeach()

# The check tells a wrong PDB from the right one.
image_signature(${images}/ryipc.dll dll)
pdb_signature(${pdbs}/ryipcctl.pdb tool)
string(REPLACE "name ryipcctl.pdb" "name ryipc.pdb" tool "${tool}")
if(dll STREQUAL tool)
  message(FATAL_ERROR "ryipc.dll and ryipcctl.pdb have the same signature")
endif()
