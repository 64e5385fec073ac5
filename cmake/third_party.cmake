# The workbench's header-only libraries from Debian: CLI11 for command lines, nlohmann/json for
# JSON (rukktx_workbench_headers), Boost.Beast/Asio for the console (rukktx_boost).
#
# The MinGW compiler must see these libraries' headers and nothing else of /usr/include (that
# would bring glibc's headers in, and /usr/include on the path breaks libstdc++'s #include_next),
# so every build includes them from folders in the build tree that hold only links to them.

find_path(RUKKTX_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          DOC "folder holding CLI/CLI.hpp (Debian: libcli11-dev)")
find_path(RUKKTX_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          DOC "folder holding nlohmann/json.hpp (Debian: nlohmann-json3-dev)")
if(NOT RUKKTX_CLI11_DIR OR NOT RUKKTX_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "CLI11 and nlohmann/json are needed for the workbench: ./dev setup installs them "
                      "(Debian packages libcli11-dev and nlohmann-json3-dev)")
endif()
set(RUKKTX_WORKBENCH_INCLUDE ${CMAKE_BINARY_DIR}/third-party/workbench-include)
file(MAKE_DIRECTORY ${RUKKTX_WORKBENCH_INCLUDE})
file(CREATE_LINK ${RUKKTX_CLI11_DIR}/CLI ${RUKKTX_WORKBENCH_INCLUDE}/CLI SYMBOLIC)
file(CREATE_LINK ${RUKKTX_NLOHMANN_JSON_DIR}/nlohmann ${RUKKTX_WORKBENCH_INCLUDE}/nlohmann SYMBOLIC)
add_library(rukktx_workbench_headers INTERFACE)
target_include_directories(rukktx_workbench_headers SYSTEM INTERFACE ${RUKKTX_WORKBENCH_INCLUDE})

find_path(RUKKTX_BOOST_INCLUDE boost/beast.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT RUKKTX_BOOST_INCLUDE)
  message(FATAL_ERROR "Boost headers (boost/beast.hpp) not found: run ./dev setup (Debian libboost-dev)")
endif()
set(RUKHOST_BOOST_DIR ${CMAKE_BINARY_DIR}/third-party/boost-include)
file(MAKE_DIRECTORY ${RUKHOST_BOOST_DIR})
file(CREATE_LINK ${RUKKTX_BOOST_INCLUDE}/boost ${RUKHOST_BOOST_DIR}/boost SYMBOLIC)
add_library(rukktx_boost INTERFACE)
target_include_directories(rukktx_boost SYSTEM INTERFACE ${RUKHOST_BOOST_DIR})
# No deprecated interfaces, and none of Asio's C++20 coroutine support: the console does not use
# it, and this Boost's coroutine header does not build under C++20 on its own.
target_compile_definitions(rukktx_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW
                           BOOST_ASIO_DISABLE_CO_AWAIT)
if(WIN32)
  target_compile_definitions(rukktx_boost INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
  target_link_libraries(rukktx_boost INTERFACE ws2_32 mswsock)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(rukktx_boost INTERFACE Threads::Threads)
endif()

if(NOT WIN32)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
