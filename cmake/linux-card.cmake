# The card suite's real-time test loads the built librukktx.so, as a host does, and runs the card
# model on its own thread.
if(TARGET rukktx_sim)
  find_package(Threads REQUIRED)
  target_link_libraries(rukktx_sim PUBLIC Threads::Threads)
endif()
if(TARGET card_tests)
  add_dependencies(card_tests rukktx)
  target_include_directories(card_tests PRIVATE ${CMAKE_SOURCE_DIR}/host)
  target_link_libraries(card_tests PRIVATE ${CMAKE_DL_LIBS})
endif()
