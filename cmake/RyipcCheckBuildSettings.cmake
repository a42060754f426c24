# RyipcCheckBuildSettings.cmake — every target that this project compiles
# builds with the same warnings and defines.

# ryipc_check_build_settings(DIRECTORY)
#   Fails the configuration when a library or program defined in DIRECTORY
#   or below it links no ryipc_build_settings. Directories from outside the
#   project (GoogleTest's) are not ours and are left out.
function(ryipc_check_build_settings directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(libraries ${target} LINK_LIBRARIES)
      if(NOT "ryipc_build_settings" IN_LIST libraries)
        message(FATAL_ERROR "${target} does not link ryipc_build_settings")
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdirectory}" NORMALIZE ours)
    if(ours)
      ryipc_check_build_settings(${subdirectory})
    endif()
  endforeach()
endfunction()
