# The workbench on Windows: the rest of rukhost.exe's sources, and the end-to-end check of the
# real rukktx.dll under Wine against ktxsim, which runs on the Linux side.

include(${CMAKE_SOURCE_DIR}/cmake/workbench-libraries.cmake)

set(RUKHOST_EXTRA_SOURCES
  ${CMAKE_SOURCE_DIR}/host/rukhost_os.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_session.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_poll.cpp
  ${CMAKE_SOURCE_DIR}/host/scan_model.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_gate_list.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_command_line.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_demo.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_stations.cpp
  ${CMAKE_SOURCE_DIR}/host/rukhost_check.cpp)

# rukhost is defined after the extra cmake files are read; add to it once it exists.
function(rukktx_add_rukhost_sources)
  target_sources(rukhost PRIVATE ${RUKHOST_EXTRA_SOURCES})
  target_link_libraries(rukhost PRIVATE rukktx_workbench)
endfunction()
cmake_language(DEFER CALL rukktx_add_rukhost_sources)

# ktxsim is a Linux program: the check takes it from the Linux build (RUKKTX_LINUX_BIN_DIR, set
# in windows.cmake; ./dev test builds that first) and skips when it is not there.
add_test(NAME wine.workbench
         COMMAND ${CMAKE_SOURCE_DIR}/tests/workbench/wine_workbench.sh ${CMAKE_BINARY_DIR}/bin ${RUKKTX_LINUX_BIN_DIR})
set_tests_properties(wine.workbench PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK wineserver)
