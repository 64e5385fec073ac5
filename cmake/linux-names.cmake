# Test output a person can read: every parameterised case of the GoogleTest suites has a name.
get_property(RUKKTX_ALL_TARGETS DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
set(RUKKTX_TEST_PROGRAMS)
foreach(target ${RUKKTX_ALL_TARGETS})
  if(target MATCHES "_tests$")
    list(APPEND RUKKTX_TEST_PROGRAMS $<TARGET_FILE:${target}>)
  endif()
endforeach()
add_test(NAME names.parameterised_cases_are_named
         COMMAND ${CMAKE_SOURCE_DIR}/tests/names/check_case_names.sh ${RUKKTX_TEST_PROGRAMS})
