# rukhost serve on Linux (see serve.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/serve.cmake)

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
