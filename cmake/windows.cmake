# Windows i686: rukktx.dll (exports RukMain at ordinal 1, imports the host services from
# QORPRO.dll), the stand-in QORPRO.dll, and the Windows test hosts that run under Wine.

file(GLOB PLATFORM_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win32/*.cpp)

# Import library for the host's QORPRO.dll, from our own .def; -k keeps the imported names
# undecorated, as the host library exports them.
set(QORPRO_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/libqorpro_import.a)
add_custom_command(OUTPUT ${QORPRO_IMPORT_LIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${CMAKE_DLLTOOL} -k -d ${DRIVER_DIR}/common/qorpro_import.def -l ${QORPRO_IMPORT_LIB}
  DEPENDS ${DRIVER_DIR}/common/qorpro_import.def VERBATIM)
add_custom_target(qorpro_import DEPENDS ${QORPRO_IMPORT_LIB})

add_library(rukktx SHARED $<TARGET_OBJECTS:rukktx_core> ${PLATFORM_WIN32_SOURCES} ${PLATFORM_COMMON_SOURCES}
            ${DRIVER_DIR}/entry/rukktx.def)
target_include_directories(rukktx PRIVATE ${DRIVER_DIR})
set_target_properties(rukktx PROPERTIES PREFIX "" OUTPUT_NAME rukktx)
add_dependencies(rukktx qorpro_import)
target_link_libraries(rukktx PRIVATE ${QORPRO_IMPORT_LIB})
target_link_options(rukktx PRIVATE -static-libgcc -static-libstdc++)

# The stand-in host library, under the name the driver imports from.
add_library(qorpro SHARED ${CMAKE_SOURCE_DIR}/host/qorpro.cpp ${CMAKE_SOURCE_DIR}/host/qorpro.def)
target_include_directories(qorpro PUBLIC ${CMAKE_SOURCE_DIR}/host ${DRIVER_DIR})
set_target_properties(qorpro PROPERTIES PREFIX "" OUTPUT_NAME QORPRO)
target_link_options(qorpro PRIVATE -static-libgcc -static-libstdc++)

# Windows test hosts: plain programs (no GoogleTest for this target) that load rukktx.dll
# through LoadLibrary, exactly as the host does, and exit nonzero on the first failed check.
file(GLOB WINE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/*.cpp)
foreach(source ${WINE_TEST_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${DRIVER_DIR} ${CMAKE_SOURCE_DIR}/host)
  target_link_libraries(${name} PRIVATE qorpro)
  target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++)
  add_dependencies(${name} rukktx)
  add_test(NAME wine.${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # Wine programs run one at a time: two starting the shared wineserver together have seen one
  # of them lose its connection ("recvmsg: Connection reset by peer").
  set_tests_properties(wine.${name} PROPERTIES RESOURCE_LOCK wineserver)
endforeach()

add_test(NAME abi.windows_exports
         COMMAND ${CMAKE_SOURCE_DIR}/tests/abi/check_windows_exports.sh $<TARGET_FILE:rukktx>)
set_tests_properties(abi.windows_exports PROPERTIES SKIP_RETURN_CODE 77 LABELS abi)

# The Wine checks of the workbench take ktxsim, a Linux program, from the Linux build; set before
# the files that register them are read, whatever their order.
set(RUKKTX_LINUX_BIN_DIR ${CMAKE_SOURCE_DIR}/build/linux/bin CACHE PATH "Linux build with ktxsim for the Wine checks")

file(GLOB EXTRA_CMAKE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/windows-*.cmake)
foreach(extra ${EXTRA_CMAKE})
  include(${extra})
endforeach()

add_executable(rukhost ${CMAKE_SOURCE_DIR}/host/rukhost.cpp)
target_include_directories(rukhost PRIVATE ${DRIVER_DIR} ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(rukhost PRIVATE qorpro)
target_link_options(rukhost PRIVATE -static-libgcc -static-libstdc++)
add_dependencies(rukhost rukktx)
