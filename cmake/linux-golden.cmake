# The golden corpus of gate addressing (tests/golden): golden_record writes it from the parser
# as it stands; the checked-in copy (generated.txt compressed with xz) is unpacked into the
# build tree for golden_tests, which compares the parser against it byte for byte.
set(GOLDEN_SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/golden/corpus)
set(GOLDEN_BUILD_DIR ${CMAKE_BINARY_DIR}/golden)

add_executable(golden_record ${CMAKE_SOURCE_DIR}/tests/golden/record/golden_record.cpp
               $<TARGET_OBJECTS:rukktx_core>)
target_include_directories(golden_record PRIVATE ${DRIVER_DIR} ${CMAKE_SOURCE_DIR}/tests/support
                           ${CMAKE_SOURCE_DIR}/tests/addressing ${CMAKE_SOURCE_DIR}/tests/golden ${CMAKE_SOURCE_DIR}/fuzz)
target_link_libraries(golden_record PRIVATE rukktx_platform_test qorpro rukktx_sim)

find_program(RUKKTX_XZ xz REQUIRED)
add_custom_command(
  OUTPUT ${GOLDEN_BUILD_DIR}/generated.txt ${GOLDEN_BUILD_DIR}/tables.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${GOLDEN_BUILD_DIR}
  COMMAND ${RUKKTX_XZ} -dc ${GOLDEN_SOURCE_DIR}/generated.txt.xz > ${GOLDEN_BUILD_DIR}/generated.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${GOLDEN_SOURCE_DIR}/tables.txt ${GOLDEN_BUILD_DIR}/tables.txt
  DEPENDS ${GOLDEN_SOURCE_DIR}/generated.txt.xz ${GOLDEN_SOURCE_DIR}/tables.txt
  COMMENT "Unpacking the golden addressing corpus")
add_custom_target(golden_corpus ALL DEPENDS ${GOLDEN_BUILD_DIR}/generated.txt ${GOLDEN_BUILD_DIR}/tables.txt)

if(TARGET golden_tests)
  add_dependencies(golden_tests golden_corpus)
  target_compile_definitions(golden_tests PRIVATE RUKKTX_GOLDEN_DIR="${GOLDEN_BUILD_DIR}")
endif()
