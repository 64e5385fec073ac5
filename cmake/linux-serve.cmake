# rukhost serve on Linux (see serve.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/serve.cmake)
