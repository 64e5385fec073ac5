# Linux, native or exact i386: librukktx.so, the stand-in host library, the simulator, unit
# tests, benchmarks and fuzz drivers.

file(GLOB PLATFORM_POSIX_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/posix/*.cpp)

add_library(rukktx_platform_posix OBJECT ${PLATFORM_POSIX_SOURCES} ${PLATFORM_COMMON_SOURCES})
target_include_directories(rukktx_platform_posix PUBLIC ${DRIVER_DIR})
set_target_properties(rukktx_platform_posix PROPERTIES POSITION_INDEPENDENT_CODE ON
                      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# The stand-in host services: libqorpro.so, its exports under the version node QORPRO_1
# (host/qorpro.map), as the host's own library on Linux has them.
add_library(qorpro SHARED ${CMAKE_SOURCE_DIR}/host/qorpro.cpp)
target_include_directories(qorpro PUBLIC ${CMAKE_SOURCE_DIR}/host ${DRIVER_DIR})
set_target_properties(qorpro PROPERTIES CXX_VISIBILITY_PRESET hidden)
target_link_options(qorpro PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/host/qorpro.map)
set_property(TARGET qorpro APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/host/qorpro.map)

# The driver: exports RukMain only. It imports err, QorMkClient and QorPutGateStr from the host's
# libqorpro.so, as the DLL imports them from QORPRO.dll: linked against it, the references carry
# the version QORPRO_1, so the dynamic linker binds them to the host's library and never to the C
# library's own err (which prints and exits), whatever order the host loads the two in.
add_library(rukktx SHARED $<TARGET_OBJECTS:rukktx_core> $<TARGET_OBJECTS:rukktx_platform_posix>)
set_target_properties(rukktx PROPERTIES OUTPUT_NAME rukktx LINKER_LANGUAGE CXX
                      BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
target_link_libraries(rukktx PRIVATE qorpro)
target_link_options(rukktx PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${DRIVER_DIR}/entry/rukktx.map)
set_property(TARGET rukktx APPEND PROPERTY LINK_DEPENDS ${DRIVER_DIR}/entry/rukktx.map)

# The card simulator: stepped in-process by the tests, run in real time by ktxsim.
file(GLOB SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
if(SIM_SOURCES)
  add_library(rukktx_sim STATIC ${SIM_SOURCES})
  target_include_directories(rukktx_sim PUBLIC ${CMAKE_SOURCE_DIR}/sim ${DRIVER_DIR})
endif()

# The test platform: virtual clock, simulated card device, access recording; real files opened
# as on posix, read through the test platform's own stdio reads (which can cut a file short).
add_library(rukktx_platform_test STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/test_platform.cpp
  ${CMAKE_SOURCE_DIR}/platform/posix/files.cpp)
target_include_directories(rukktx_platform_test PUBLIC ${DRIVER_DIR} ${CMAKE_SOURCE_DIR}/tests/support)

find_package(GTest REQUIRED)
include(GoogleTest)

# Test support shared by the suites (fixtures, sandboxes), if any besides the platform.
file(GLOB TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
list(FILTER TEST_SUPPORT_SOURCES EXCLUDE REGEX "test_platform\\.cpp$")

# One test executable per folder under tests/ (tests/<suite>/*.cpp becomes <suite>_tests;
# tests/wine holds the Windows test hosts, tests/leaks the sanitizer build's leak probe, tests/abi
# the checks on the built libraries),
# linked with the driver's modules on the test platform.
file(GLOB TEST_SUITE_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${TEST_SUITE_DIRS})
  get_filename_component(suite ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR suite STREQUAL "support" OR suite STREQUAL "wine" OR suite STREQUAL "leaks"
     OR suite STREQUAL "abi")
    continue()
  endif()
  file(GLOB suite_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT suite_sources)
    continue()
  endif()
  add_executable(${suite}_tests ${suite_sources} ${TEST_SUPPORT_SOURCES} $<TARGET_OBJECTS:rukktx_core>)
  target_include_directories(${suite}_tests PRIVATE ${DRIVER_DIR} ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${suite}_tests PRIVATE rukktx_platform_test qorpro GTest::gtest GTest::gtest_main)
  if(TARGET rukktx_sim)
    target_link_libraries(${suite}_tests PRIVATE rukktx_sim)
  endif()
  target_compile_definitions(${suite}_tests PRIVATE
    RUKKTX_BIN_DIR="${CMAKE_BINARY_DIR}/bin" RUKKTX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # ctest names are the GoogleTest names; NO_PRETTY_VALUES keeps the printed parameter out of them.
  # Each suite's tests carry its name as their label, so that a group can be picked by suite.
  gtest_discover_tests(${suite}_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS ${suite})
endforeach()

# Checks on the built libraries themselves (exported and imported symbols), for the build's own
# ELF class and machine.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(RUKKTX_ELF_CLASS ELF32)
else()
  set(RUKKTX_ELF_CLASS ELF64)
endif()
add_test(NAME abi.linux_exports
         COMMAND ${CMAKE_SOURCE_DIR}/tests/abi/check_linux_exports.sh $<TARGET_FILE:rukktx> ${RUKKTX_ELF_CLASS}
                 ${CMAKE_SYSTEM_PROCESSOR})

# The host services bind to the host's library whatever the load order: a host program that does
# not link libqorpro.so itself loads the driver (which brings it), or loads it after the driver.
add_executable(host_binding_check ${CMAKE_SOURCE_DIR}/tests/abi/host_binding_check.cpp)
target_include_directories(host_binding_check PRIVATE ${DRIVER_DIR} ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(host_binding_check PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(host_binding_check rukktx qorpro)
set(RUKKTX_ABI_TESTS abi.linux_exports)
foreach(order driver-only driver-then-host host-then-driver)
  add_test(NAME abi.host_services_bind_to_host_library.${order}
           COMMAND host_binding_check ${order} $<TARGET_FILE:rukktx> $<TARGET_FILE:qorpro>)
  list(APPEND RUKKTX_ABI_TESTS abi.host_services_bind_to_host_library.${order})
endforeach()
set_tests_properties(${RUKKTX_ABI_TESTS} PROPERTIES LABELS abi)

# The driver's layers: no include climbs to a higher layer or past a layer's public header.
add_test(NAME layers.driver_includes
         COMMAND ${CMAKE_SOURCE_DIR}/tests/layers/check_layers.sh ${DRIVER_DIR})
add_test(NAME layers.check_refuses_wrong_includes
         COMMAND ${CMAKE_SOURCE_DIR}/tests/layers/check_layers_test.sh
                 ${CMAKE_SOURCE_DIR}/tests/layers/check_layers.sh)

file(GLOB EXTRA_CMAKE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/linux-*.cmake)
foreach(extra ${EXTRA_CMAKE})
  include(${extra})
endforeach()

# The stand-in host program.
add_executable(rukhost ${CMAKE_SOURCE_DIR}/host/rukhost.cpp)
target_include_directories(rukhost PRIVATE ${DRIVER_DIR} ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(rukhost PRIVATE qorpro ${CMAKE_DL_LIBS})
set_target_properties(rukhost PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
add_dependencies(rukhost rukktx)

# The entry suite loads the built librukktx.so.
if(TARGET entry_tests)
  add_dependencies(entry_tests rukktx)
  target_include_directories(entry_tests PRIVATE ${CMAKE_SOURCE_DIR}/host)
  target_link_libraries(entry_tests PRIVATE ${CMAKE_DL_LIBS})
endif()
