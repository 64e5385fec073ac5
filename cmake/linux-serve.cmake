# rukhost serve on Linux (see serve.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/serve.cmake)

# The console page in a real browser (Debian's Chromium through playwright-core); skipped when
# ./dev setup has not installed them. The screenshot is left in test-artifacts/.
add_test(NAME browser.console
         COMMAND ${CMAKE_SOURCE_DIR}/tests/browser/console_browser_test.sh ${CMAKE_BINARY_DIR}/bin
                 ${CMAKE_BINARY_DIR}/test-artifacts)
set_tests_properties(browser.console PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 LABELS browser)
