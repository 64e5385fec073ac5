# The user guide's examples as tests: every shell example runs as written (tests/docs/
# run_examples.py, from the repository's folder against build/linux), and every address of the
# address page parses as the page says. The examples serve the card as ktxsim-line1 and the
# console on 127.0.0.1:8470 and 127.0.0.2:8470, as the guide does; one at a time with whatever
# else uses those or Wine.
if(NOT RUKKTX_SANITIZE)
  add_test(NAME docs.examples COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/docs/run_examples.py ${CMAKE_SOURCE_DIR})
  add_test(NAME docs.addresses
           COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/docs/check_addresses.py ${CMAKE_BINARY_DIR}/bin ${CMAKE_SOURCE_DIR})
  set_tests_properties(docs.examples PROPERTIES LABELS docs TIMEOUT 600
                       RESOURCE_LOCK "ktxsim_line1;console_port_8470;wineserver")
  set_tests_properties(docs.addresses PROPERTIES LABELS docs TIMEOUT 120)
endif()
