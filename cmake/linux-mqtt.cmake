# rukhost serve --mqtt on Linux: the console as a Sparkplug B edge node, through libmosquitto
# (Debian's libmosquitto-dev) with payloads encoded by protobuf (protobuf-compiler and
# libprotobuf-dev; the lite runtime is enough). Without them the build goes on without MQTT and
# `rukhost serve --mqtt` says so. Both are on the compiler's default search paths; /usr/include
# is never added to the include path (it would break libstdc++'s #include_next).

find_program(RUKKTX_PROTOC protoc)
find_library(RUKKTX_PROTOBUF_LITE protobuf-lite)
find_library(RUKKTX_MOSQUITTO mosquitto)
find_path(RUKKTX_MOSQUITTO_INCLUDE mosquitto.h)
find_path(RUKKTX_PROTOBUF_INCLUDE google/protobuf/message_lite.h)

if(RUKKTX_PROTOC AND RUKKTX_PROTOBUF_LITE AND RUKKTX_MOSQUITTO AND RUKKTX_MOSQUITTO_INCLUDE
   AND RUKKTX_PROTOBUF_INCLUDE)
  set(RUKKTX_MQTT ON)
  set(SPARKPLUG_PROTO ${CMAKE_SOURCE_DIR}/host/sparkplug_b.proto)
  set(SPARKPLUG_OUT ${CMAKE_BINARY_DIR}/generated/sparkplug)
  add_custom_command(
    OUTPUT ${SPARKPLUG_OUT}/sparkplug_b.pb.cc ${SPARKPLUG_OUT}/sparkplug_b.pb.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SPARKPLUG_OUT}
    COMMAND ${RUKKTX_PROTOC} --cpp_out=${SPARKPLUG_OUT} -I${CMAKE_SOURCE_DIR}/host ${SPARKPLUG_PROTO}
    DEPENDS ${SPARKPLUG_PROTO}
    COMMENT "Compiling the Sparkplug B payload schema"
    VERBATIM)
  # protoc's code, built without this project's warnings-as-errors.
  add_library(rukhost_sparkplug_proto STATIC ${SPARKPLUG_OUT}/sparkplug_b.pb.cc)
  target_include_directories(rukhost_sparkplug_proto SYSTEM PUBLIC ${SPARKPLUG_OUT})
  target_compile_options(rukhost_sparkplug_proto PRIVATE -w)
  target_link_libraries(rukhost_sparkplug_proto PUBLIC ${RUKKTX_PROTOBUF_LITE})

  file(GLOB RUKHOST_MQTT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/mqtt_*.cpp)
  function(rukktx_add_mqtt_sources)
    target_sources(rukhost PRIVATE ${RUKHOST_MQTT_SOURCES})
    target_compile_definitions(rukhost PRIVATE RUKHOST_MQTT=1)
    target_link_libraries(rukhost PRIVATE rukhost_sparkplug_proto ${RUKKTX_MOSQUITTO})
  endfunction()
  cmake_language(DEFER CALL rukktx_add_mqtt_sources)
  message(STATUS "rukhost serve --mqtt: built (libmosquitto, protobuf)")
else()
  set(RUKKTX_MQTT OFF)
  message(STATUS "rukhost serve --mqtt: NOT built in this build (libmosquitto-dev, libprotobuf-dev and "
                 "protobuf-compiler for ${CMAKE_SYSTEM_PROCESSOR} are needed: ./dev setup)")
endif()

# The MQTT end-to-end tests run where rukhost has MQTT, and say why not elsewhere.
if(RUKKTX_MQTT AND TARGET workbench_tests)
  target_compile_definitions(workbench_tests PRIVATE RUKKTX_MQTT_BUILT=1)
endif()
