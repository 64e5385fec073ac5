# The manual pages of rukhost and ktxsim, written at build time from the CLI11 declarations their
# --help comes from (tools/manpage.cpp), so that neither can drift from the programs; gzipped as
# Debian installs manual pages. The package installs them (packages.cmake); tests/manpages checks
# them against --help.

set(RUKKTX_MAN_DIR ${CMAKE_BINARY_DIR}/man)

function(rukktx_add_man_pages)
  if(NOT TARGET ktxsim)
    return()
  endif()
  add_executable(manpage ${CMAKE_SOURCE_DIR}/tools/manpage.cpp
                 ${CMAKE_SOURCE_DIR}/host/rukhost_command_line.cpp ${CMAKE_SOURCE_DIR}/host/serve_options.cpp
                 ${CMAKE_SOURCE_DIR}/tools/ktxsim_options.cpp)
  target_include_directories(manpage PRIVATE ${CMAKE_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR}/tools
                             ${CMAKE_SOURCE_DIR}/sim ${DRIVER_DIR})
  target_link_libraries(manpage PRIVATE rukktx_sim rukktx_workbench)
  set(pages "")
  foreach(program rukhost ktxsim)
    set(page ${RUKKTX_MAN_DIR}/${program}.1)
    add_custom_command(
      OUTPUT ${page} ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${RUKKTX_MAN_DIR}
      COMMAND $<TARGET_FILE:manpage> ${program} ${page}
      COMMAND gzip -9 -n -k -f ${page}
      DEPENDS manpage
      COMMENT "Writing the manual page of ${program}"
      VERBATIM)
    list(APPEND pages ${page} ${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${pages})

  add_test(NAME manpages.match_help
           COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/manpages/check_manpages.py ${CMAKE_BINARY_DIR}/bin
                   ${RUKKTX_MAN_DIR})
  set_tests_properties(manpages.match_help PROPERTIES LABELS package TIMEOUT 60)
endfunction()
cmake_language(DEFER CALL rukktx_add_man_pages)
