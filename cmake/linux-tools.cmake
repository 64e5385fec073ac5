# The workbench on Linux: ktxsim (one simulated card served through a shared-memory file) and the
# rest of rukhost's sources, plus the workbench's end-to-end checks.

include(${CMAKE_SOURCE_DIR}/cmake/workbench-libraries.cmake)

set(RUKHOST_EXTRA_SOURCES
  ${CMAKE_SOURCE_DIR}/host/rukhost_os.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_session.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_poll.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_gate_list.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_command_line.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_demo.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_stations.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_check.cpp
  ${CMAKE_SOURCE_DIR}/host/private_file.cpp)

# rukhost itself is defined after the extra cmake files are read; add to it once it exists.
function(rukktx_add_rukhost_sources)
  target_sources(rukhost PRIVATE ${RUKHOST_EXTRA_SOURCES})
  target_link_libraries(rukhost PRIVATE rukktx_workbench)
  find_package(Threads REQUIRED)
  target_link_libraries(rukhost PRIVATE Threads::Threads)
  if(TARGET ktxsim)
    add_dependencies(rukhost ktxsim)
  endif()
endfunction()
cmake_language(DEFER CALL rukktx_add_rukhost_sources)

if(TARGET rukktx_sim AND EXISTS ${CMAKE_SOURCE_DIR}/sim/network.h AND EXISTS ${CMAKE_SOURCE_DIR}/sim/card_model.h)
  add_executable(ktxsim ${CMAKE_SOURCE_DIR}/tools/ktxsim.cpp ${CMAKE_SOURCE_DIR}/tools/ktxsim_options.cpp)
  target_include_directories(ktxsim PRIVATE ${CMAKE_SOURCE_DIR}/sim ${DRIVER_DIR})
  find_package(Threads REQUIRED)
  target_link_libraries(ktxsim PRIVATE rukktx_sim rukktx_workbench Threads::Threads)
endif()

# The end-to-end checks run the programs themselves: build them before the workbench suite.
if(TARGET workbench_tests)
  target_link_libraries(workbench_tests PRIVATE rukktx_workbench)
  add_dependencies(workbench_tests rukktx)
  if(TARGET ktxsim)
    add_dependencies(workbench_tests ktxsim)
  endif()
  cmake_language(DEFER CALL add_dependencies workbench_tests rukhost)
endif()
