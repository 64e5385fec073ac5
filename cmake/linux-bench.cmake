# Benchmarks: every bench/*.cpp becomes its own executable <name> (bench/parse_bench.cpp gives
# parse_bench), linked like a test suite (the driver's modules on the test platform, the
# stand-in host library, the simulator and the shared test support) with Google Benchmark.
# Benchmarks are run by hand, never registered as tests: timing does not belong in ctest.

find_package(benchmark QUIET)
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)

if(benchmark_FOUND AND RUKKTX_BENCHMARKS)
  foreach(source ${BENCH_SOURCES})
    get_filename_component(bench ${source} NAME_WE)
    add_executable(${bench} ${source} ${TEST_SUPPORT_SOURCES} $<TARGET_OBJECTS:rukktx_core>)
    target_include_directories(${bench} PRIVATE ${DRIVER_DIR} ${CMAKE_SOURCE_DIR}/tests/support)
    target_link_libraries(${bench} PRIVATE rukktx_platform_test qorpro GTest::gtest benchmark::benchmark)
    if(TARGET rukktx_sim)
      target_link_libraries(${bench} PRIVATE rukktx_sim)
    endif()
    target_compile_definitions(${bench} PRIVATE
      RUKKTX_BIN_DIR="${CMAKE_BINARY_DIR}/bin" RUKKTX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # A benchmark may load the built librukktx.so, as a host does.
    target_include_directories(${bench} PRIVATE ${CMAKE_SOURCE_DIR}/host)
    target_link_libraries(${bench} PRIVATE ${CMAKE_DL_LIBS})
    add_dependencies(${bench} rukktx)
  endforeach()
elseif(BENCH_SOURCES AND RUKKTX_BENCHMARKS)
  message(STATUS "Google Benchmark not found: benchmarks in bench/ are not built")
endif()
