# The packages a plant installs, built with CPack by `./dev package` (never by an ordinary build):
#  - Windows preset: rukktx-<version>-win32.zip with rukktx.dll, a sample rukKT01.int, rukhost.exe
#    (in its own folder, with its stand-in QORPRO.dll), an installation note and SHA-256 sums.
#  - Linux presets: rukktx-workbench_<version>_<arch>.deb with librukktx.so, rukhost, ktxsim and the
#    examples, for the build's architecture: amd64 (or arm64) from the native build, i386 from the
#    exact 32-bit one.
# The install rules describe the packages' contents; `cpack` runs them into its staging folder.

# An install (and so cpack) takes what the build made; it does not build everything first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_VENDOR "rukktx")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Allen-Bradley KT/KTX communication driver (DH+, DH-485)")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS rukktx RUNTIME DESTINATION . LIBRARY DESTINATION .)
  # rukhost keeps its stand-in QORPRO.dll beside it, away from the host's folder.
  install(TARGETS rukhost qorpro RUNTIME DESTINATION rukhost LIBRARY DESTINATION rukhost)
  install(FILES ${CMAKE_SOURCE_DIR}/examples/rukKT01.int DESTINATION .)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/INSTALL-windows.txt.in ${CMAKE_BINARY_DIR}/packaging/INSTALL.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/INSTALL.txt DESTINATION .)
  # Last: the sums of everything installed before, as sha256sum -c reads them.
  install(CODE [[
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    file(GLOB_RECURSE files RELATIVE "${root}" "${root}/*")
    list(REMOVE_ITEM files SHA256SUMS)
    list(SORT files)
    set(sums "")
    foreach(f ${files})
      file(SHA256 "${root}/${f}" sum)
      string(APPEND sums "${sum}  ${f}\n")
    endforeach()
    file(WRITE "${root}/SHA256SUMS" "${sums}")
  ]])
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME rukktx)
  set(CPACK_PACKAGE_FILE_NAME rukktx-${PROJECT_VERSION}-win32)
else()
  # Everything in one folder, as rukhost finds librukktx.so and ktxsim beside itself; the
  # commands in /usr/bin point there.
  set(RUKKTX_PACKAGE_LIBDIR lib/rukktx)
  install(TARGETS rukktx qorpro LIBRARY DESTINATION ${RUKKTX_PACKAGE_LIBDIR})
  install(TARGETS rukhost RUNTIME DESTINATION ${RUKKTX_PACKAGE_LIBDIR})
  if(TARGET ktxsim)
    install(TARGETS ktxsim RUNTIME DESTINATION ${RUKKTX_PACKAGE_LIBDIR})
  endif()
  foreach(program rukhost ktxsim)
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
      file(CREATE_LINK ../${RUKKTX_PACKAGE_LIBDIR}/${program}
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\" SYMBOLIC)")
  endforeach()
  file(GLOB RUKKTX_EXAMPLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*)
  install(FILES ${RUKKTX_EXAMPLES} DESTINATION share/doc/rukktx-workbench/examples)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME rukktx-workbench)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The package's architecture is the build's: i386 for the 32-bit build, the machine's own for
  # the native one (which then needs no i386 multiarch to install).
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(RUKKTX_DEB_ARCHITECTURE i386)
  else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE RUKKTX_DEB_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT RUKKTX_DEB_ARCHITECTURE)
      set(RUKKTX_DEB_ARCHITECTURE amd64)
    endif()
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${RUKKTX_DEB_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "rukktx developers")
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "The rukktx driver for Linux with its workbench: rukhost, a stand-in host that\n"
         "drives the driver through RukMain, and ktxsim, a simulated KT/KTX card with PLC-5 and\n"
         "SLC 500 stations. Examples in /usr/share/doc/rukktx-workbench/examples.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
endif()

include(CPack)

# The checks make the packages themselves, each in a scratch folder, from what the build made;
# one at a time, as cpack runs the build's install rules. A sanitizer build is no package.
if(NOT RUKKTX_SANITIZE AND NOT RUKKTX_TSAN)
  set(RUKKTX_PACKAGE_CHECKS ${CMAKE_SOURCE_DIR}/tests/packages)
  if(WIN32)
    add_test(NAME package.zip_contents
             COMMAND ${RUKKTX_PACKAGE_CHECKS}/check_zip.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${CMAKE_SOURCE_DIR})
    set(RUKKTX_PACKAGE_TESTS package.zip_contents)
  else()
    add_test(NAME package.deb_contents
             COMMAND ${RUKKTX_PACKAGE_CHECKS}/check_deb.sh contents ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                     ${CMAKE_SOURCE_DIR} ${RUKKTX_DEB_ARCHITECTURE})
    add_test(NAME package.deb_installs_and_runs
             COMMAND ${RUKKTX_PACKAGE_CHECKS}/check_deb.sh install ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                     ${CMAKE_SOURCE_DIR} ${RUKKTX_DEB_ARCHITECTURE})
    set(RUKKTX_PACKAGE_TESTS package.deb_contents package.deb_installs_and_runs)
  endif()
  set_tests_properties(${RUKKTX_PACKAGE_TESTS} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                       RESOURCE_LOCK "rukktx_cpack;wineserver" LABELS package)
endif()
