# rukhost serve on both targets: the console's sources, its web page and API document embedded in
# the binary, and
# Boost.Beast/Asio (header-only). Included by linux-serve.cmake and windows-serve.cmake.

file(GLOB RUKHOST_SERVE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/host/serve_*.cpp ${CMAKE_SOURCE_DIR}/host/card_lock.cpp
  ${CMAKE_SOURCE_DIR}/host/http_client.cpp)
file(GLOB RUKHOST_WEB_FILES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/host/web/*.html ${CMAKE_SOURCE_DIR}/host/web/*.css ${CMAKE_SOURCE_DIR}/host/web/*.js)

# The API's OpenAPI document, served at /api/openapi.json, with the project's version in it.
configure_file(${CMAKE_SOURCE_DIR}/host/api/openapi.json ${CMAKE_BINARY_DIR}/generated/api/openapi.json @ONLY)
list(APPEND RUKHOST_WEB_FILES ${CMAKE_BINARY_DIR}/generated/api/openapi.json)

set(RUKHOST_WEB_SOURCE ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
add_custom_command(
  OUTPUT ${RUKHOST_WEB_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${RUKHOST_WEB_SOURCE} "-DFILES=${RUKHOST_WEB_FILES}"
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  DEPENDS ${RUKHOST_WEB_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  COMMENT "Embedding the console's web page"
  VERBATIM)

# Only Boost's own folder goes on the include path (through a link in the build tree), never
# /usr/include as a whole: a cross compiler must not see the host's C library headers.
find_path(RUKKTX_BOOST_INCLUDE boost/beast.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
set(RUKHOST_BOOST_DIR ${CMAKE_BINARY_DIR}/third-party/boost-include)
if(RUKKTX_BOOST_INCLUDE)
  file(MAKE_DIRECTORY ${RUKHOST_BOOST_DIR})
  file(CREATE_LINK ${RUKKTX_BOOST_INCLUDE}/boost ${RUKHOST_BOOST_DIR}/boost SYMBOLIC)
else()
  message(FATAL_ERROR "Boost headers (boost/beast.hpp) not found: run ./dev setup (Debian libboost-dev)")
endif()

function(rukktx_add_serve_sources)
  target_sources(rukhost PRIVATE ${RUKHOST_SERVE_SOURCES} ${RUKHOST_WEB_SOURCE})
  target_include_directories(rukhost SYSTEM PRIVATE ${RUKHOST_BOOST_DIR})
  # No deprecated interfaces, and none of Asio's C++20 coroutine support: the console does not use
  # it, and this Boost's coroutine header does not build under C++20 on its own.
  target_compile_definitions(rukhost PRIVATE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW
                             BOOST_ASIO_DISABLE_CO_AWAIT)
endfunction()
cmake_language(DEFER CALL rukktx_add_serve_sources)
