# The examples of a ryipc release archive, built against the archive they
# lie in: from this directory,
#   cmake -S . -B build [-DCMAKE_TOOLCHAIN_FILE=...]   (or -G "Visual Studio 17 2022")
#   cmake --build build
# puts echo_server.exe and echo_client.exe (C), echo_server_cpp.exe,
# echo_client_cpp.exe and authorised_server.exe (C++17) and ryipc.dll in
# build/ (the configuration's folder with Visual Studio).
cmake_minimum_required(VERSION 3.21)
project(ryipc_examples LANGUAGES C CXX)

# The archive's own package, whatever else the machine has; a toolchain
# that searches for packages only under its root path is given this one.
get_filename_component(archive "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH "${archive}")
find_package(ryipc CONFIG REQUIRED PATHS "${archive}" NO_DEFAULT_PATH)

add_executable(echo_server echo_server.c)
add_executable(echo_client echo_client.c)
add_executable(echo_server_cpp echo_server.cpp)
add_executable(echo_client_cpp echo_client.cpp)
add_executable(authorised_server authorised_server.cpp)
foreach(example echo_server echo_client echo_server_cpp echo_client_cpp authorised_server)
  target_link_libraries(${example} PRIVATE ryipc::ryipc)
  # ryipc.hpp is C++17.
  set_target_properties(${example} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
  if(MINGW)
    target_link_options(${example} PRIVATE -static)
  endif()
  add_custom_command(TARGET ${example} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:${example}>
            $<TARGET_FILE_DIR:${example}>
    COMMAND_EXPAND_LISTS)
endforeach()
