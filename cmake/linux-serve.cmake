# rukhost serve on Linux (see serve.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/serve.cmake)

# HTTPS for the console (serve --tls-cert/--tls-key) through Asio's SSL stream on OpenSSL
# (Debian's libssl-dev); without it the build goes on without TLS and serve says so. The end-to-end
# tests' client speaks TLS through the same OpenSSL, not through Asio.
find_package(OpenSSL)
if(OPENSSL_FOUND)
  function(rukktx_add_serve_tls)
    target_compile_definitions(rukhost PRIVATE RUKHOST_TLS=1)
    target_link_libraries(rukhost PRIVATE OpenSSL::SSL OpenSSL::Crypto)
    if(TARGET workbench_tests)
      target_compile_definitions(workbench_tests PRIVATE RUKKTX_TLS_BUILT=1)
      target_link_libraries(workbench_tests PRIVATE OpenSSL::SSL OpenSSL::Crypto)
    endif()
  endfunction()
  cmake_language(DEFER CALL rukktx_add_serve_tls)
  message(STATUS "rukhost serve --tls-cert: built (OpenSSL ${OPENSSL_VERSION})")
else()
  message(STATUS "rukhost serve --tls-cert: NOT built in this build (libssl-dev for ${CMAKE_SYSTEM_PROCESSOR} is "
                 "needed: ./dev setup)")
endif()

# The console page in a real browser (Debian's Chromium through playwright-core); skipped when
# ./dev setup has not installed them. The screenshot is left in test-artifacts/.
add_test(NAME browser.console
         COMMAND ${CMAKE_SOURCE_DIR}/tests/browser/console_browser_test.sh ${CMAKE_BINARY_DIR}/bin
                 ${CMAKE_BINARY_DIR}/test-artifacts)
set_tests_properties(browser.console PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 LABELS browser)

# The console's OpenAPI document (as served, with the version in it) checked by an independent
# validator from npm; the end-to-end console tests check every answer against it.
add_test(NAME api.openapi_document_valid
         COMMAND node ${CMAKE_SOURCE_DIR}/tests/api/validate_openapi.mjs ${CMAKE_BINARY_DIR}/generated/api/openapi.json)
set_tests_properties(api.openapi_document_valid PROPERTIES LABELS api TIMEOUT 60)
