# Test programs: rukktx_test_suite() declares a GoogleTest suite, and rukktx_finish_test_programs()
# (called once, at the end of the top CMakeLists.txt, when every target exists) gives the sanitizer
# build's programs their leak suppressions and checks that every parameterised case has a name.

# rukktx_test_suite(SUITE SOURCES file... [LINK target...] [INCLUDES dir...] [NEEDS target...])
# makes SUITE_tests from tests/SUITE (SOURCES relative to the calling folder), linked with the
# driver's modules on the test platform and the simulator, plus LINK; NEEDS names programs the
# suite runs (built first). ctest names are the GoogleTest names (NO_PRETTY_VALUES keeps the
# printed parameter out of them); each test carries the suite's name as its label.
function(rukktx_test_suite suite)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK;INCLUDES;NEEDS")
  set(target ${suite}_tests)
  # A test file left out of the list would never run, silently: refuse the configuration instead.
  file(GLOB present RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM present ${arg_SOURCES})
  if(present)
    message(FATAL_ERROR "tests/${suite}: ${present} not in the suite's SOURCES (${CMAKE_CURRENT_LIST_FILE})")
  endif()
  add_executable(${target} ${arg_SOURCES} $<TARGET_OBJECTS:rukktx_core>)
  target_include_directories(${target} PRIVATE ${DRIVER_DIR} ${CMAKE_CURRENT_SOURCE_DIR} ${arg_INCLUDES})
  target_link_libraries(${target} PRIVATE rukktx_test_support rukktx_platform_test qorpro rukktx_sim
                        GTest::gtest GTest::gtest_main ${arg_LINK})
  target_compile_definitions(${target} PRIVATE
    RUKKTX_BIN_DIR="${CMAKE_BINARY_DIR}/bin" RUKKTX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  foreach(program ${arg_NEEDS})
    add_dependencies(${target} ${program})
  endforeach()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS ${suite})
  set_property(GLOBAL APPEND PROPERTY RUKKTX_TEST_SUITES ${target})
endfunction()

# Every target of a folder and the folders below it.
function(rukktx_targets_below folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder ${subfolders})
    rukktx_targets_below(${subfolder} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(rukktx_finish_test_programs)
  # The sanitizer build: every program carries the leak suppressions (tests/leaks), which name
  # only the two kinds of block the driver keeps for an instance's lifetime, so leak detection
  # holds however the programs are run (ctest, the workbench tests' child processes, by hand).
  if(RUKKTX_SANITIZE)
    rukktx_targets_below(${CMAKE_SOURCE_DIR} targets)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/leaks/lsan_suppressions.cpp)
      endif()
    endforeach()
  endif()

  # Test output a person can read: every parameterised case of the GoogleTest suites has a name.
  get_property(suites GLOBAL PROPERTY RUKKTX_TEST_SUITES)
  if(suites)
    set(programs)
    foreach(target ${suites})
      list(APPEND programs $<TARGET_FILE:${target}>)
    endforeach()
    add_test(NAME names.parameterised_cases_are_named
             COMMAND ${CMAKE_SOURCE_DIR}/tests/names/check_case_names.sh ${programs})
  endif()
endfunction()
