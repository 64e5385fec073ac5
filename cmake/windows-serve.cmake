# rukhost serve in rukhost.exe (see serve.cmake). The console runs threads: rukhost.exe is
# compiled and linked with the -posix MinGW compiler, whose C++ library has std::thread and
# std::mutex (the default win32 thread model of GCC 12 has neither), and linked statically so
# that it needs no thread library DLL beside it. The driver DLL keeps the toolchain's compiler.
include(${CMAKE_SOURCE_DIR}/cmake/serve.cmake)

function(rukktx_windows_rukhost_for_serve)
  set(launcher ${CMAKE_SOURCE_DIR}/cmake/mingw-posix.sh)
  set_target_properties(rukhost PROPERTIES CXX_COMPILER_LAUNCHER ${launcher} CXX_LINKER_LAUNCHER ${launcher})
  target_compile_definitions(rukhost PRIVATE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
  target_link_libraries(rukhost PRIVATE ws2_32 mswsock)
  target_link_options(rukhost PRIVATE -static)
  # GCC 12 at -O3 reports std::string's own copies as overlapping (GCC bug 105329).
  target_compile_options(rukhost PRIVATE -Wno-restrict)
endfunction()
cmake_language(DEFER CALL rukktx_windows_rukhost_for_serve)

# rukhost.exe serve under Wine against ktxsim from the Linux build.
# RUKKTX_LINUX_BIN_DIR is set in windows.cmake before this file is read.
add_test(NAME wine.serve
         COMMAND ${CMAKE_SOURCE_DIR}/tests/workbench/wine_serve.sh ${CMAKE_BINARY_DIR}/bin ${RUKKTX_LINUX_BIN_DIR})
set_tests_properties(wine.serve PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK wineserver)
