// rukhost serve: the console (see serve_engine.h, serve_api.h, serve_http.h).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "mqtt_settings.h"
#include "rukhost_commands.h"

namespace rukhost {

constexpr uint16_t kServeDefaultPort = 8470;
constexpr const char* kServeDefaultAddress = "127.0.0.1";

struct ServeOptions {
  std::string gatesFile;  // empty: no gates until the API adds some
  uint32_t intervalMs = 1000;
  std::string listen;  // empty: 127.0.0.1 on the default port
  std::string tokenFile;
  std::string tlsCertificateFile;  // both or neither: HTTPS with this certificate chain (PEM)
  std::string tlsKeyFile;          // and its private key (PEM, its owner's alone)
  bool readOnly = false;
  int demoteAfter = 3;
  double demotionPeriodS = 10;
  double cardProbeIntervalS = 5;
  uint32_t staleAfterIntervals = 3;
  uint32_t maximumGates = 1000;
  MqttSettings mqtt;  // url empty: no MQTT
  std::string historyDirectory;  // empty: the event list in memory only
  double historyHours = 24;      // each gate's samples kept this long
};

int RunServe(const CommonOptions& options, const ServeOptions& serve);

// The options of serve, declared once for parsing and for --help.
void DeclareServeOptions(CLI::App* command, ServeOptions* serve);

}  // namespace rukhost
