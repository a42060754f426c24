# The examples of a ryipc release archive, built against the archive they
# lie in: from this directory,
#   cmake -S . -B build [-DCMAKE_TOOLCHAIN_FILE=...]   (or -G "Visual Studio 17 2022")
#   cmake --build build
# puts echo_server.exe, echo_client.exe and ryipc.dll in build/ (the
# configuration's folder with Visual Studio).
cmake_minimum_required(VERSION 3.21)
project(ryipc_examples LANGUAGES C)

# The archive's own package, whatever else the machine has; a toolchain
# that searches for packages only under its root path is given this one.
get_filename_component(archive "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH "${archive}")
find_package(ryipc CONFIG REQUIRED PATHS "${archive}" NO_DEFAULT_PATH)

foreach(example echo_server echo_client)
  add_executable(${example} ${example}.c)
  target_link_libraries(${example} PRIVATE ryipc::ryipc)
  if(MINGW)
    target_link_options(${example} PRIVATE -static)
  endif()
  add_custom_command(TARGET ${example} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:${example}>
            $<TARGET_FILE_DIR:${example}>
    COMMAND_EXPAND_LISTS)
endforeach()
