# RyipcVersionResource.cmake — a Windows version resource (file and product
# version, product name, description) for a target, from the project version.
#
# ryipc_add_version_resource(TARGET FILENAME FILETYPE DESCRIPTION)
#   FILETYPE is VFT_DLL or VFT_APP.
function(ryipc_add_version_resource target filename filetype description)
  set(RYIPC_RC_FILENAME ${filename})
  set(RYIPC_RC_FILETYPE ${filetype})
  set(RYIPC_RC_DESCRIPTION ${description})
  get_filename_component(RYIPC_RC_INTERNAL_NAME ${filename} NAME_WE)
  set(rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ryipc_version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
