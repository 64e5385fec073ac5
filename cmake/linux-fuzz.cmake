# Fuzzing of gate address parsing. The target (fuzz/address_fuzz.cpp) runs the parse and
# block-check handlers on the addressing sources alone, with the stand-in host library.
#  - address_fuzz_replay: a deterministic driver (fixed seed) built like everything else, so
#    the sanitizer preset runs it under ASan and UBSan; it also writes the seed corpus, taken
#    from the addressing test tables.
#  - address_fuzzer: the same target under libFuzzer, built with clang for the build's own
#    architecture when clang and its fuzzer runtime for it are installed, run for a few seconds
#    from the seed corpus. The exact 32-bit build leaves these to the native one.

set(FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
file(GLOB ADDRESSING_SOURCES CONFIGURE_DEPENDS ${DRIVER_DIR}/addressing/*.cpp)
set(ADDRESS_FUZZ_INCLUDES ${DRIVER_DIR} ${CMAKE_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR}/tests/addressing
    ${CMAKE_SOURCE_DIR}/tests/support ${FUZZ_DIR})

add_executable(address_fuzz_replay ${FUZZ_DIR}/address_fuzz.cpp ${FUZZ_DIR}/address_fuzz_replay.cpp
               ${ADDRESSING_SOURCES} ${CMAKE_SOURCE_DIR}/host/qorpro.cpp)
target_include_directories(address_fuzz_replay PRIVATE ${ADDRESS_FUZZ_INCLUDES})
add_test(NAME fuzz.address_replay COMMAND address_fuzz_replay --runs 100000 --seed 1)
set_tests_properties(fuzz.address_replay PROPERTIES LABELS fuzz TIMEOUT 120)

# clang's flags and runtime for the build's architecture: -m32 and the i386 runtime in the exact
# 32-bit build, the machine's own otherwise.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(RUKKTX_FUZZ_ARCH_FLAGS -m32)
  set(fuzz_arch i386)
else()
  set(RUKKTX_FUZZ_ARCH_FLAGS)
  set(fuzz_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()
if(RUKKTX_LIBFUZZER_TARGETS)
  find_program(RUKKTX_CLANGXX NAMES clang++ clang++-14)
endif()
if(RUKKTX_LIBFUZZER_TARGETS AND RUKKTX_CLANGXX)
  execute_process(COMMAND ${RUKKTX_CLANGXX} ${RUKKTX_FUZZ_ARCH_FLAGS} -print-file-name=libclang_rt.fuzzer-${fuzz_arch}.a
                  OUTPUT_VARIABLE fuzzer_runtime OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT EXISTS "${fuzzer_runtime}")
    execute_process(COMMAND ${RUKKTX_CLANGXX} -print-resource-dir
                    OUTPUT_VARIABLE clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(fuzzer_runtime "${clang_resources}/lib/linux/libclang_rt.fuzzer-${fuzz_arch}.a")
  endif()
endif()

if(RUKKTX_LIBFUZZER_TARGETS AND RUKKTX_CLANGXX AND EXISTS "${fuzzer_runtime}")
  set(RUKKTX_LIBFUZZER ON)
  set(fuzzer ${CMAKE_BINARY_DIR}/bin/address_fuzzer)
  set(fuzz_includes)
  foreach(dir ${ADDRESS_FUZZ_INCLUDES})
    list(APPEND fuzz_includes -I${dir})
  endforeach()
  file(GLOB_RECURSE fuzz_headers CONFIGURE_DEPENDS ${DRIVER_DIR}/*.h ${FUZZ_DIR}/*.h ${CMAKE_SOURCE_DIR}/tests/addressing/*.h)
  add_custom_command(
    OUTPUT ${fuzzer}
    COMMAND ${RUKKTX_CLANGXX} ${RUKKTX_FUZZ_ARCH_FLAGS} -std=c++20 -g -O1 -Wall -Wextra
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            ${fuzz_includes} ${FUZZ_DIR}/address_fuzz.cpp ${ADDRESSING_SOURCES}
            ${CMAKE_SOURCE_DIR}/host/qorpro.cpp -o ${fuzzer}
    DEPENDS ${FUZZ_DIR}/address_fuzz.cpp ${ADDRESSING_SOURCES} ${CMAKE_SOURCE_DIR}/host/qorpro.cpp ${fuzz_headers}
    COMMENT "Building the libFuzzer address target with clang"
    VERBATIM)
  add_custom_target(address_fuzzer ALL DEPENDS ${fuzzer})

  set(fuzz_work ${CMAKE_BINARY_DIR}/fuzz/address)
  add_test(NAME fuzz.address_libfuzzer
           COMMAND sh -c "rm -rf corpus && mkdir -p corpus && \"$1\" --write-seeds corpus >/dev/null && \"$2\" -max_total_time=4 -seed=1 -timeout=5 -print_final_stats=1 corpus"
                   sh $<TARGET_FILE:address_fuzz_replay> ${fuzzer}
           WORKING_DIRECTORY ${fuzz_work})
  set_tests_properties(fuzz.address_libfuzzer PROPERTIES LABELS fuzz TIMEOUT 120)
  file(MAKE_DIRECTORY ${fuzz_work})
else()
  message(STATUS "clang with the ${fuzz_arch} libFuzzer runtime not found (or not wanted in this build): the address fuzz target runs as the deterministic driver only")
endif()

# Every other target: fuzz/<name>_fuzz.cpp with its seed corpus in fuzz/corpus/<name>/, over the
# sources listed. Each gives
#  - <name>_fuzz_replay (fuzz/fuzz_replay.cpp): the corpus, then mutations with a fixed seed,
#    built like everything else (linked with the build's own libraries, REPLAY_LINK) so that
#    the sanitizer preset runs it (test fuzz.<name>_replay);
#  - <name>_fuzzer under libFuzzer where clang serves, run for a few seconds from a copy of the
#    corpus (test fuzz.<name>_libfuzzer), compiled from SOURCES with FUZZER_FLAGS; ./dev fuzz
#    runs them for longer.
set(RUKKTX_FUZZERS)
if(RUKKTX_LIBFUZZER)
  set(RUKKTX_FUZZERS address_fuzzer)
endif()
# The test platform's sources, as rukktx_platform_test has them.
get_target_property(TEST_PLATFORM_SOURCES rukktx_platform_test SOURCES)
file(GLOB FUZZ_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)

function(rukktx_fuzz_target name runs)
  cmake_parse_arguments(PARSE_ARGV 2 arg "REPLAY_ONLY" "" "SOURCES;REPLAY_LINK;FUZZER_FLAGS")
  set(sources ${FUZZ_DIR}/${name}_fuzz.cpp ${arg_SOURCES})
  set(includes ${DRIVER_DIR} ${CMAKE_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR}/sim ${CMAKE_SOURCE_DIR}/tests/support
      ${FUZZ_DIR})
  set(corpus ${FUZZ_DIR}/corpus/${name})

  add_executable(${name}_fuzz_replay ${FUZZ_DIR}/fuzz_replay.cpp ${FUZZ_DIR}/${name}_fuzz.cpp)
  target_include_directories(${name}_fuzz_replay PRIVATE ${includes})
  target_link_libraries(${name}_fuzz_replay PRIVATE ${arg_REPLAY_LINK})
  add_test(NAME fuzz.${name}_replay COMMAND ${name}_fuzz_replay --runs ${runs} --seed 1 ${corpus})
  set_tests_properties(fuzz.${name}_replay PROPERTIES LABELS fuzz TIMEOUT 300)

  if(NOT RUKKTX_LIBFUZZER OR arg_REPLAY_ONLY)
    return()
  endif()
  set(fuzzer ${CMAKE_BINARY_DIR}/bin/${name}_fuzzer)
  set(flags)
  foreach(dir ${includes})
    list(APPEND flags -I${dir})
  endforeach()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${DRIVER_DIR}/*.h ${FUZZ_DIR}/*.h ${FUZZ_DIR}/*.txt ${CMAKE_SOURCE_DIR}/sim/*.h
       ${CMAKE_SOURCE_DIR}/host/*.h ${CMAKE_SOURCE_DIR}/tests/support/*.h)
  add_custom_command(
    OUTPUT ${fuzzer}
    COMMAND ${RUKKTX_CLANGXX} ${RUKKTX_FUZZ_ARCH_FLAGS} -std=c++20 -g -O1 -Wall -Wextra -pthread
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined ${arg_FUZZER_FLAGS} ${flags}
            ${sources} -o ${fuzzer}
    DEPENDS ${sources} ${headers}
    COMMENT "Building the libFuzzer ${name} target with clang"
    VERBATIM)
  add_custom_target(${name}_fuzzer ALL DEPENDS ${fuzzer})
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME fuzz.${name}_libfuzzer
           COMMAND sh -c "rm -rf corpus && mkdir -p corpus && \"$1\" -max_total_time=4 -seed=1 -timeout=20 -print_final_stats=1 -artifact_prefix=\"$PWD/\" \"$PWD/corpus\" \"$2\""
                   sh ${fuzzer} ${corpus}
           WORKING_DIRECTORY ${work})
  set_tests_properties(fuzz.${name}_libfuzzer PROPERTIES LABELS fuzz TIMEOUT 120)
  set(RUKKTX_FUZZERS ${RUKKTX_FUZZERS} ${name}_fuzzer PARENT_SCOPE)
endfunction()

rukktx_fuzz_target(config 5000
                   SOURCES ${DRIVER_SOURCES} ${TEST_PLATFORM_SOURCES} ${CMAKE_SOURCE_DIR}/host/qorpro.cpp
                   REPLAY_LINK rukktx_core rukktx_platform_test qorpro)
rukktx_fuzz_target(hostile_card 1000
                   SOURCES ${DRIVER_SOURCES} ${TEST_PLATFORM_SOURCES} ${FUZZ_SIM_SOURCES} ${CMAKE_SOURCE_DIR}/host/qorpro.cpp
                   REPLAY_LINK rukktx_core rukktx_platform_test rukktx_sim qorpro
                   FUZZER_FLAGS -fsanitize-coverage-ignorelist=${FUZZ_DIR}/hostile_card_coverage_ignore.txt)
rukktx_fuzz_target(plant 10000 SOURCES ${FUZZ_SIM_SOURCES} REPLAY_LINK rukktx_sim)

# Targets on the workbench's own code. The shared workbench library is defined later
# (linux-tools.cmake): these targets and the list of targets for ./dev fuzz are made once the
# directory is read.
#  - gate_list: rukhost's gate-list reader, with the rukhost sources it needs (not the poll loop
#    nor the one with main).
#  - rukhost_cli: rukhost's command line, declared apart from main.
#  - serve_body: the console's checks of its request bodies.
#  - serve_query, serve_request: the console's readers of request targets, and whole requests.
#  - ktxsim_cli: ktxsim's command line, declared apart from its main.
function(rukktx_add_rukhost_fuzz_targets)
  set(host ${CMAKE_SOURCE_DIR}/host)
  set(GATE_LIST_SOURCES ${host}/rukhost_gate_list.cpp ${host}/rukhost_session.cpp ${host}/rukhost_os.cpp)
  add_library(rukktx_gate_list_reader STATIC ${GATE_LIST_SOURCES})
  target_include_directories(rukktx_gate_list_reader PUBLIC ${DRIVER_DIR} ${host})
  find_package(Threads REQUIRED)
  target_link_libraries(rukktx_gate_list_reader PUBLIC rukktx_workbench qorpro ${CMAKE_DL_LIBS} Threads::Threads)
  rukktx_fuzz_target(gate_list 20000
                     SOURCES ${GATE_LIST_SOURCES} ${host}/qorpro.cpp ${RUKKTX_WORKBENCH_SOURCES}
                     REPLAY_LINK rukktx_gate_list_reader FUZZER_FLAGS -ldl)

  set(COMMAND_LINE_SOURCES ${host}/rukhost_command_line.cpp ${host}/serve_options.cpp)
  add_library(rukktx_rukhost_command_line STATIC ${COMMAND_LINE_SOURCES})
  target_include_directories(rukktx_rukhost_command_line PUBLIC ${DRIVER_DIR} ${host})
  target_link_libraries(rukktx_rukhost_command_line PUBLIC rukktx_workbench_headers)
  rukktx_fuzz_target(rukhost_cli 20000 SOURCES ${COMMAND_LINE_SOURCES}
                     REPLAY_LINK rukktx_rukhost_command_line FUZZER_FLAGS -I${CMAKE_BINARY_DIR}/generated)

  set(SERVE_BODY_SOURCES ${host}/serve_bodies.cpp)
  add_library(rukktx_serve_bodies STATIC ${SERVE_BODY_SOURCES})
  target_link_libraries(rukktx_serve_bodies PUBLIC rukktx_gate_list_reader)
  rukktx_fuzz_target(serve_body 200000
                     SOURCES ${SERVE_BODY_SOURCES} ${GATE_LIST_SOURCES} ${host}/qorpro.cpp ${RUKKTX_WORKBENCH_SOURCES}
                     REPLAY_LINK rukktx_serve_bodies FUZZER_FLAGS -ldl)

  # The console's readers of request targets, and whole requests read as a connection reads them
  # (Beast's parser with the console's limits and checks; Boost is header-only).
  set(SERVE_QUERY_SOURCES ${host}/serve_query.cpp)
  add_library(rukktx_serve_query STATIC ${SERVE_QUERY_SOURCES})
  target_include_directories(rukktx_serve_query PUBLIC ${host})
  rukktx_fuzz_target(serve_query 200000 SOURCES ${SERVE_QUERY_SOURCES} REPLAY_LINK rukktx_serve_query)
  if(RUKHOST_BOOST_DIR)
    set(SERVE_REQUEST_SOURCES ${host}/serve_http.cpp ${host}/serve_query.cpp)
    set(serve_boost_definitions BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW BOOST_ASIO_DISABLE_CO_AWAIT)
    add_library(rukktx_serve_request STATIC ${SERVE_REQUEST_SOURCES})
    target_include_directories(rukktx_serve_request PUBLIC ${host})
    target_include_directories(rukktx_serve_request SYSTEM PUBLIC ${RUKHOST_BOOST_DIR})
    target_compile_definitions(rukktx_serve_request PUBLIC ${serve_boost_definitions})
    target_link_libraries(rukktx_serve_request PUBLIC rukktx_workbench_headers Threads::Threads)
    list(TRANSFORM serve_boost_definitions PREPEND -D OUTPUT_VARIABLE serve_boost_flags)
    rukktx_fuzz_target(serve_request 20000 SOURCES ${SERVE_REQUEST_SOURCES} REPLAY_LINK rukktx_serve_request
                       FUZZER_FLAGS ${serve_boost_flags})
  endif()

  if(TARGET ktxsim)
    set(KTXSIM_OPTION_SOURCES ${CMAKE_SOURCE_DIR}/tools/ktxsim_options.cpp)
    add_library(rukktx_ktxsim_options STATIC ${KTXSIM_OPTION_SOURCES})
    target_include_directories(rukktx_ktxsim_options PUBLIC ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR}/sim ${DRIVER_DIR})
    target_link_libraries(rukktx_ktxsim_options PUBLIC rukktx_sim rukktx_workbench)
    rukktx_fuzz_target(ktxsim_cli 20000 SOURCES ${KTXSIM_OPTION_SOURCES} ${FUZZ_SIM_SOURCES} ${DRIVER_DIR}/entry/config_text.cpp
                       REPLAY_LINK rukktx_ktxsim_options FUZZER_FLAGS -I${CMAKE_SOURCE_DIR}/tools)
  endif()

  # The targets ./dev fuzz runs, one name a line.
  string(REPLACE ";" "\n" fuzzer_lines "${RUKKTX_FUZZERS}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${fuzzer_lines}\n")
endfunction()
cmake_language(DEFER CALL rukktx_add_rukhost_fuzz_targets)
