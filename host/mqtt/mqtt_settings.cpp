// The MQTT settings' checks (see mqtt_settings.h).
#include "mqtt_settings.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "private_file.h"
#include "rukhost_os.h"

namespace rukhost {

bool ParseMqttUrl(const std::string& url, MqttBroker* broker, std::string* error) {
  *broker = MqttBroker{};
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
    broker->port = 1883;
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    broker->tls = true;
    broker->port = 8883;
  } else {
    *error = "--mqtt takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not " + url;
    return false;
  }
  // Just one trailing slash is dropped. A longer path stays in the text and is refused later, by
  // the host check or, after a port, by the number check.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string portText;
  bool portGiven = false;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) {
      *error = "--mqtt: an IPv6 address is written [ADDRESS]";
      return false;
    }
    broker->host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      *error = "--mqtt: nothing but :PORT may follow the address";
      return false;
    }
    portGiven = !rest.empty();
    if (portGiven) portText = rest.substr(1);
  } else {
    // The first colon splits host from port, so an IPv6 address without brackets fails: fe80::1
    // leaves ":1" as the port text.
    size_t colon = rest.find(':');
    broker->host = rest.substr(0, colon);
    portGiven = colon != std::string::npos;
    if (portGiven) portText = rest.substr(colon + 1);
  }
  for (char c : broker->host) {
    // The cast matters because isalnum is undefined for negative char values.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
          (c == ':' && url.find('[') != std::string::npos))) {
      *error = "--mqtt: \"" + broker->host + "\" is not a host name or address";
      return false;
    }
  }
  if (broker->host.empty()) {
    *error = "--mqtt needs the broker's host: mqtt://HOST[:PORT]";
    return false;
  }
  if (portGiven) {
    char* end = nullptr;
    long port = std::strtol(portText.c_str(), &end, 10);
    // A number too large for long comes back from strtol as LONG_MAX, so the range test refuses it
    // too.
    if (portText.empty() || *end != '\0' || port < 1 || port > 65535) {
      *error = "--mqtt: the port is a number from 1 to 65535, not \"" + portText + "\"";
      return false;
    }
    broker->port = static_cast<uint16_t>(port);
  }
  return true;
}

bool IsSparkplugId(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (c <= 0x20 || c >= 0x7F || c == '+' || c == '#' || c == '/') return false;
  return true;
}

// Cuts the host name at its first dot and replaces each character an id can't hold with an
// underscore: plc 1.lan with instance 3 gives plc_1-KT03.
std::string DefaultEdgeNode(uint32_t instance) {
  char name[256] = {};
  // The zeroed buffer's last byte is kept out of the call, so a truncated name still ends in a
  // null.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::snprintf(name, sizeof name, "rukhost");
  std::string host;
  for (const char* p = name; *p != '\0' && *p != '.'; ++p) {
    char c = *p;
    host += IsSparkplugId(std::string(1, c)) ? c : '_';
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-KT%02u", static_cast<unsigned>(instance));
  return host + suffix;
}

bool ReadMqttCredentials(const std::string& path, MqttCredentials* credentials, std::string* error) {
  if (!CheckPrivateFile(path, "the credentials file", error)) return false;
  std::string text;
  if (!ReadTextFile(path, &text, error)) return false;
  // Without a newline the whole text is the user name and the password is empty.
  size_t newline = text.find('\n');
  credentials->user = text.substr(0, newline);
  credentials->password = newline == std::string::npos ? "" : text.substr(newline + 1);
  // Cutting at the first CR or LF handles Windows line ends and drops everything after the second
  // line; spaces are kept as part of the value.
  auto chomp = [](std::string* s) {
    size_t end = s->find_first_of("\r\n");
    if (end != std::string::npos) s->erase(end);
  };
  chomp(&credentials->user);
  chomp(&credentials->password);
  if (credentials->user.empty()) {
    *error = "the credentials file " + path + " must hold the user name on its first line and the password on its second";
    return false;
  }
  return true;
}

}  // namespace rukhost
