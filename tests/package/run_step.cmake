# run_step.cmake — ryipc_run(NAME COMMAND...) runs a command and stops the
# script with its output when it fails; included by the package drivers.
function(ryipc_run name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} failed (${result}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(RYIPC_RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# ryipc_tree(VAR DIR): the files under DIR, relative and sorted.
function(ryipc_tree var dir)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  set(${var} "${files}" PARENT_SCOPE)
endfunction()
