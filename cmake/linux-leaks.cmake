# Leak checking in the sanitizer build. Every program built here carries the leak suppressions
# (tests/leaks/lsan_suppressions.cpp), which name only the two kinds of block the driver keeps
# for an instance's lifetime, so leak detection holds however the programs are run: ctest with
# or without the preset, the workbench tests' child processes, a program started by hand.
# leak_probe shows that a kept block passes and any other leak is caught.
if(RUKKTX_SANITIZE)
  set(LEAK_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/leaks/lsan_suppressions.cpp)

  function(rukktx_add_leak_suppressions)
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE ${LEAK_SUPPRESSIONS})
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER CALL rukktx_add_leak_suppressions)

  add_executable(leak_probe ${CMAKE_SOURCE_DIR}/tests/leaks/leak_probe.cpp $<TARGET_OBJECTS:rukktx_core>)
  target_include_directories(leak_probe PRIVATE ${DRIVER_DIR})
  target_link_libraries(leak_probe PRIVATE rukktx_platform_test)
  set(probe_dir ${CMAKE_BINARY_DIR}/leaks)
  file(MAKE_DIRECTORY ${probe_dir})
  add_test(NAME leaks.kept_blocks_pass COMMAND leak_probe kept WORKING_DIRECTORY ${probe_dir})
  set_tests_properties(leaks.kept_blocks_pass PROPERTIES LABELS leaks
                       PASS_REGULAR_EXPRESSION "leak_probe kept: done" FAIL_REGULAR_EXPRESSION "LeakSanitizer")
  add_test(NAME leaks.dropped_block_caught COMMAND leak_probe plain WORKING_DIRECTORY ${probe_dir})
  add_test(NAME leaks.block_dropped_during_start_up_caught COMMAND leak_probe during-start-up
           WORKING_DIRECTORY ${probe_dir})
  set_tests_properties(leaks.dropped_block_caught PROPERTIES LABELS leaks
                       PASS_REGULAR_EXPRESSION "LeakSanitizer: detected memory leaks[^\n]*\n.*ProbeDropsABlock")
  set_tests_properties(leaks.block_dropped_during_start_up_caught PROPERTIES LABELS leaks
                       PASS_REGULAR_EXPRESSION "LeakSanitizer: detected memory leaks[^\n]*\n.*HostDropsABlock")
  # A leak report ends the program with LeakSanitizer's exit code rather than an abort, whatever
  # the preset says, so that the report is what these tests judge.
  set_tests_properties(leaks.dropped_block_caught leaks.block_dropped_during_start_up_caught PROPERTIES
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
  # The probes run in one directory: one at a time.
  set_tests_properties(leaks.kept_blocks_pass leaks.dropped_block_caught leaks.block_dropped_during_start_up_caught
                       PROPERTIES RESOURCE_LOCK leak_probe_dir)
endif()
