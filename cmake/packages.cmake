# The packages a plant installs, built with CPack by `./dev package` (never by an ordinary build):
#  - Windows preset: rukktx-<version>-win32.zip with rukktx.dll, a sample rukKT01.int and gate
#    list, rukhost.exe (in its own folder, with its stand-in QORPRO.dll), an installation note and
#    SHA-256 sums, every text file with CRLF line ends.
#  - Linux presets: rukktx-workbench_<version>-1_<arch>.deb (the build's architecture: i386 or
#    amd64) with librukktx.so, rukhost, ktxsim, their manual pages, the examples, the copyright
#    and the Debian changelog.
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
  # Every text file with Windows line ends, as Notepad and the host's editors expect them.
  configure_file(${CMAKE_SOURCE_DIR}/packaging/INSTALL-windows.txt.in ${CMAKE_BINARY_DIR}/packaging/INSTALL.txt
                 @ONLY NEWLINE_STYLE CRLF)
  foreach(sample rukKT01.int gates.txt)
    configure_file(${CMAKE_SOURCE_DIR}/examples/${sample} ${CMAKE_BINARY_DIR}/packaging/${sample}
                   @ONLY NEWLINE_STYLE CRLF)
  endforeach()
  install(FILES ${CMAKE_BINARY_DIR}/packaging/INSTALL.txt ${CMAKE_BINARY_DIR}/packaging/rukKT01.int
          ${CMAKE_BINARY_DIR}/packaging/gates.txt DESTINATION .)
  # Last: the sums of everything installed before, as sha256sum -c reads them.
  install(CODE [[
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    file(GLOB_RECURSE files RELATIVE "${root}" "${root}/*")
    list(REMOVE_ITEM files SHA256SUMS)
    list(SORT files)
    set(sums "")
    foreach(f ${files})
      file(SHA256 "${root}/${f}" sum)
      string(APPEND sums "${sum}  ${f}\r\n")
    endforeach()
    file(WRITE "${root}/SHA256SUMS" "${sums}")
  ]])
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME rukktx)
  set(CPACK_PACKAGE_FILE_NAME rukktx-${PROJECT_VERSION}-win32)
else()
  # The Debian architecture is the build's: i386 from the 32-bit build, amd64 from a native
  # x86-64 one (dpkg's own answer for anything else).
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64|amd64)$")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(RUKKTX_DEBIAN_ARCHITECTURE i386)
    else()
      set(RUKKTX_DEBIAN_ARCHITECTURE amd64)
    endif()
  else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE RUKKTX_DEBIAN_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  # Everything in one private folder, as rukhost finds librukktx.so and ktxsim beside itself; the
  # commands in /usr/bin point there. Under the architecture's own library folder
  # (lib/i386-linux-gnu/rukktx), where no ldconfig is needed: the libraries are nobody else's.
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(RUKKTX_PACKAGE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/rukktx)
  else()
    set(RUKKTX_PACKAGE_LIBDIR lib/rukktx)
  endif()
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
  set(RUKKTX_PACKAGE_DOC share/doc/rukktx-workbench)
  file(GLOB RUKKTX_EXAMPLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*)
  install(FILES ${RUKKTX_EXAMPLES} DESTINATION ${RUKKTX_PACKAGE_DOC}/examples)
  # The manual pages the build writes from the programs' command lines (linux-manpages.cmake).
  install(FILES ${RUKKTX_MAN_DIR}/rukhost.1.gz ${RUKKTX_MAN_DIR}/ktxsim.1.gz DESTINATION share/man/man1)

  # What Debian asks of every package: the copyright, and the changelog of this packaging,
  # compressed as dpkg expects it (gzip -9n, so that the package is the same from run to run).
  set(RUKKTX_PACKAGE_MAINTAINER "rukktx developers <rukktx-developers@example.org>" CACHE STRING
      "The Maintainer of the Debian package, as \"Name <address>\"")
  set(RUKKTX_DEBIAN_REVISION 1)
  set(RUKKTX_DEBIAN_VERSION ${PROJECT_VERSION}-${RUKKTX_DEBIAN_REVISION})
  set(RUKKTX_DEBIAN_STAGE ${CMAKE_BINARY_DIR}/packaging/debian)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${RUKKTX_DEBIAN_STAGE}/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9 -n -f -k ${RUKKTX_DEBIAN_STAGE}/changelog.Debian RESULT_VARIABLE zipped)
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${RUKKTX_DEBIAN_STAGE}/changelog.Debian")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${RUKKTX_DEBIAN_STAGE}/changelog.Debian.gz
          DESTINATION ${RUKKTX_PACKAGE_DOC})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME rukktx-workbench)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${RUKKTX_DEBIAN_REVISION})
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${RUKKTX_DEBIAN_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RUKKTX_PACKAGE_MAINTAINER}")
  math(EXPR RUKKTX_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "The rukktx driver for ${RUKKTX_BITS}-bit Linux with its workbench: rukhost, a\n"
         "stand-in host that drives the driver through RukMain, and ktxsim, a simulated\n"
         "KT/KTX card with PLC-5 and SLC 500 stations. Manual pages rukhost(1) and\n"
         "ktxsim(1); examples in /usr/share/doc/rukktx-workbench/examples.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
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
                     ${CMAKE_SOURCE_DIR})
    add_test(NAME package.deb_installs_and_runs
             COMMAND ${RUKKTX_PACKAGE_CHECKS}/check_deb.sh install ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                     ${CMAKE_SOURCE_DIR})
    add_test(NAME package.deb_lintian
             COMMAND ${RUKKTX_PACKAGE_CHECKS}/check_deb.sh lintian ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                     ${CMAKE_SOURCE_DIR})
    set(RUKKTX_PACKAGE_TESTS package.deb_contents package.deb_installs_and_runs package.deb_lintian)
  endif()
  set_tests_properties(${RUKKTX_PACKAGE_TESTS} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                       RESOURCE_LOCK "rukktx_cpack;wineserver" LABELS package)
endif()
