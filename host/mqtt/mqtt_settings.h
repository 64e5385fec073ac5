// What `rukhost serve --mqtt` is told: the broker, the Sparkplug names, whether writes from the
// broker are taken, and the store-and-forward bound. Plain data, on every target (the Windows
// build has the options so that it can say MQTT is not in it); the checks and the credentials
// file are read in mqtt_settings.cpp, which only the Linux builds compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rukhost {

constexpr size_t kMqttQueueDefault = 10000;  // changes kept while the broker is away
constexpr const char* kSparkplugGroupDefault = "rukktx";

struct MqttSettings {
  std::string url;              // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; empty: no MQTT
  std::string caFile;           // mqtts: the CA certificates the broker's certificate is checked against
  std::string credentialsFile;  // user name on the first line, password on the second
  std::string stateFile;        // the bdSeq kept across runs (mqtt_state.h); empty: 0 at each start
  std::string group;            // Sparkplug group ID (default kSparkplugGroupDefault)
  std::string edgeNode;         // Sparkplug edge node ID (default HOST-KTnn)
  bool writes = false;          // take DCMD writes
  size_t queueLimit = kMqttQueueDefault;
  double deadband = 0;  // float gates: a change smaller than this is not reported
};

// The broker's address as libmosquitto takes it.
struct MqttBroker {
  std::string host;
  uint16_t port = 0;
  bool tls = false;
};

// mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883); HOST may be [IPv6].
bool ParseMqttUrl(const std::string& url, MqttBroker* broker, std::string* error);

// A Sparkplug ID: printable ASCII without '+', '#' or '/' (which would change the topic).
bool IsSparkplugId(const std::string& id);
// The edge node's default ID from the machine's name and the instance: "HOST-KT01".
std::string DefaultEdgeNode(uint32_t instance);

struct MqttCredentials {
  std::string user;
  std::string password;
};
// The credentials file: refused unless it is a regular file of this user's that nobody else may
// read or write. Neither the password nor the user name ever goes into an error.
bool ReadMqttCredentials(const std::string& path, MqttCredentials* credentials, std::string* error);

}  // namespace rukhost
