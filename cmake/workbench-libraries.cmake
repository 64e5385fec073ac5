# The workbench's header-only libraries (CLI11 for command lines, nlohmann/json for JSON), and the
# workbench code that rukhost and ktxsim share (request outcomes, counters, the file checker).
#
# The MinGW compiler must see these libraries' headers and nothing else of /usr/include (that
# would bring glibc's headers in), so both builds include them from a folder in the build tree
# that holds only links to the two header folders. Included from linux-tools.cmake and
# windows-tools.cmake.

find_path(RUKKTX_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          DOC "folder holding CLI/CLI.hpp (Debian: libcli11-dev)")
find_path(RUKKTX_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          DOC "folder holding nlohmann/json.hpp (Debian: nlohmann-json3-dev)")
if(NOT RUKKTX_CLI11_DIR OR NOT RUKKTX_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "CLI11 and nlohmann/json are needed for the workbench: ./dev setup installs them "
                      "(Debian packages libcli11-dev and nlohmann-json3-dev)")
endif()

set(RUKKTX_WORKBENCH_INCLUDE ${CMAKE_BINARY_DIR}/workbench-include)
file(MAKE_DIRECTORY ${RUKKTX_WORKBENCH_INCLUDE})
file(CREATE_LINK ${RUKKTX_CLI11_DIR}/CLI ${RUKKTX_WORKBENCH_INCLUDE}/CLI SYMBOLIC)
file(CREATE_LINK ${RUKKTX_NLOHMANN_JSON_DIR}/nlohmann ${RUKKTX_WORKBENCH_INCLUDE}/nlohmann SYMBOLIC)

add_library(rukktx_workbench_headers INTERFACE)
target_include_directories(rukktx_workbench_headers SYSTEM INTERFACE ${RUKKTX_WORKBENCH_INCLUDE})

# Shared workbench code: plain text and JSON, no driver and no operating system.
set(RUKKTX_WORKBENCH_SOURCES
  ${CMAKE_SOURCE_DIR}/host/outcome.cpp
  ${CMAKE_SOURCE_DIR}/host/counters.cpp
  ${CMAKE_SOURCE_DIR}/host/file_check.cpp
  ${CMAKE_SOURCE_DIR}/host/write_values.cpp
  ${CMAKE_SOURCE_DIR}/host/gate_model.cpp
  ${CMAKE_SOURCE_DIR}/host/value_text.cpp)
add_library(rukktx_workbench STATIC ${RUKKTX_WORKBENCH_SOURCES})
target_include_directories(rukktx_workbench PUBLIC ${CMAKE_SOURCE_DIR}/host ${DRIVER_DIR})
target_link_libraries(rukktx_workbench PUBLIC rukktx_workbench_headers)
