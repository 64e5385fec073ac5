// rukhost serve: checks what it is asked to do, listens, takes the card, brings it up once,
// then scans on this thread (the only one that calls the driver) while the HTTP threads serve
// the API and the page, until Ctrl-C or SIGTERM; then it answers what is still queued, closes
// the connections and disconnects the card.
#include "serve_command.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "card_variants.h"
#include "file_check.h"
#if !defined(_WIN32)
#include "private_file.h"
#endif
#include "rukhost_os.h"
#include "scan_observers.h"
#include "serve_access.h"
#include "serve_api.h"
#include "serve_engine.h"
#include "serve_history.h"
#include "serve_http.h"
#include "serve_json.h"
#if defined(RUKHOST_MQTT)
#include "mqtt_publisher.h"
#include "mqtt_state.h"
#endif

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace rukhost {
namespace {

// Text made up only of blanks gives "", which needs its own return because first is then npos and
// cannot be used as a start.
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool ReadToken(const std::string& path, std::string* token, std::string* error) {
#if !defined(_WIN32)
  struct stat info {};
  // Any permission bit for group or others refuses the file: 0640 leaves 040 under the mask and
  // fails, 0600 leaves 0. When stat itself fails, the read below reports the problem.
  if (stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *error = "the token file " + path + " may be read by others: chmod 600 " + path;
    return false;
  }
#endif
  std::string text;
  if (!ReadTextFile(path, &text, error)) return false;
  *token = Trim(text);
  std::string why;
  // By now token already holds the text, so a caller must go by the return value and not by
  // whether token is empty.
  if (!TokenStrongEnough(*token, &why)) {
    *error = "the token in " + path + " is too weak: " + why;
    return false;
  }
  return true;
}

// The card line as written, for the card view.
std::string CardLine(const std::string& configText) { return Trim(configText.substr(0, configText.find('\n'))); }

}  // namespace

// Runs the console from its checks to its shutdown. The order matters: options, then the listening
// port, then history, then the card, then the followers of the scan, and the scan last. After
// OpenInstance succeeds, each failure path has to disconnect the session itself.
int RunServe(const CommonOptions& options, const ServeOptions& serve) {
  // Everything the console is asked to do is checked before the card is touched.
  std::string address = kServeDefaultAddress;
  uint16_t port = kServeDefaultPort;
  if (!serve.listen.empty() && !SplitListenAddress(serve.listen, &address, &port))
    return Fail(kExitUsage,
                "serve: --listen takes ADDRESS:PORT (127.0.0.1:8470, [::1]:8470), not " + serve.listen);
  std::string token, error;
  // An address other than the loopback ones is refused unless a token file is named, and this is
  // decided before any port is opened.
  if (!IsLoopbackDefault(address) && serve.tokenFile.empty())
    return Fail(kExitUsage, "serve: listening on " + address +
                                " needs --token-file: only 127.0.0.1 and ::1 are served without a token");
  if (!serve.tokenFile.empty() && !ReadToken(serve.tokenFile, &token, &error))
    return Fail(kExitUsage, "serve: " + error);
  // Either option alone turns this on, so that the test for a missing partner below can catch half
  // a pair instead of serving plain HTTP.
  const bool tls = !serve.tlsCertificateFile.empty() || !serve.tlsKeyFile.empty();
  if (tls && !HttpTlsBuilt())
    return Fail(kExitUsage, "serve: --tls-cert: this build has no TLS: put a reverse proxy in front (see docs/console.md)");
  if (tls && (serve.tlsCertificateFile.empty() || serve.tlsKeyFile.empty()))
    return Fail(kExitUsage, "serve: --tls-cert and --tls-key go together: the certificate and its private key");
#if !defined(_WIN32)
  if (tls && !CheckPrivateFile(serve.tlsKeyFile, "the TLS key file", &error)) return Fail(kExitUsage, "serve: " + error);
#endif
  // Stays empty without --gates. The console then starts with nothing to scan, and gates can be
  // added through the API.
  std::vector<PollGate> gates;
  if (!serve.gatesFile.empty()) {
    std::string text;
    if (!ReadTextFile(serve.gatesFile, &text, &error)) return Fail(kExitUsage, "serve: " + error);
    if (!ParseGateList(text, serve.gatesFile, &gates, &error)) return Fail(kExitUsage, "serve: " + error);
  }

#if !defined(RUKHOST_MQTT)
  if (!serve.mqtt.url.empty())
    return Fail(kExitUsage, "serve: --mqtt: this build has no MQTT client (it is in the Linux builds only)");
#endif
  // Defaults are filled into a copy, since the options are const. The start-up message below shows
  // this copy, so it names the group and node really used.
  MqttSettings mqtt = serve.mqtt;
  if (mqtt.group.empty()) mqtt.group = kSparkplugGroupDefault;
#if defined(RUKHOST_MQTT)
  if (mqtt.edgeNode.empty()) mqtt.edgeNode = DefaultEdgeNode(options.instance);
  MqttBroker broker;
  // Each MQTT check starts with the URL test: without --mqtt, the other MQTT options are ignored
  // and not refused.
  if (!mqtt.url.empty() && !ParseMqttUrl(mqtt.url, &broker, &error)) return Fail(kExitUsage, "serve: " + error);
  if (!mqtt.url.empty() && (!IsSparkplugId(mqtt.group) || !IsSparkplugId(mqtt.edgeNode)))
    return Fail(kExitUsage, "serve: --sparkplug-group and --edge-node are printable ASCII without blanks, '+', '#' or '/'");
  if (!mqtt.url.empty() && !broker.tls && !mqtt.caFile.empty())
    return Fail(kExitUsage, "serve: --mqtt-ca is for an mqtts:// broker");
  if (!mqtt.url.empty() && !mqtt.credentialsFile.empty()) {
    MqttCredentials credentials;  // checked now, read again when the client starts
    if (!ReadMqttCredentials(mqtt.credentialsFile, &credentials, &error)) return Fail(kExitUsage, "serve: " + error);
  }
  uint64_t bdSeq = 0;  // checked now, read again when the client starts
  if (!mqtt.url.empty() && !mqtt.stateFile.empty() && !NextBdSeqFromState(mqtt.stateFile, &bdSeq, &error))
    return Fail(kExitUsage, "serve: " + error);
#endif

  // TLS is set before Listen, and Listen comes before the card is opened, so a port already in use
  // ends the command with kExitSetup and the card untouched. Requests are handled only from
  // http.Run on.
  HttpServer http;
  if (tls && !http.UseTls(HttpTls{serve.tlsCertificateFile, serve.tlsKeyFile}, &error))
    return Fail(kExitUsage, "serve: " + error);
  if (!http.Listen(address, port, &error)) return Fail(kExitSetup, "serve: " + error);

  // The options give periods in seconds, possibly with fractions, while the scan counts in
  // milliseconds.
  ScanSettings scan;
  scan.intervalMs = serve.intervalMs;
  scan.demoteAfter = serve.demoteAfter;
  scan.demotionPeriodMs = SecondsToMs(serve.demotionPeriodS);
  scan.cardProbeIntervalMs = SecondsToMs(serve.cardProbeIntervalS);
  scan.staleAfterIntervals = serve.staleAfterIntervals;
  scan.maximumGates = serve.maximumGates;
  // Declared before the engine, which refers to it, so that it is destroyed after it.
  Session session;
  // The configuration is read once: its reading sizes the counters, and start-up takes the same text.
  std::string configText;
  // A failed read does not end the command here: the text is then not handed on, and OpenInstance
  // gets a null pointer in its place.
  const bool haveConfig = ReadTextFile(ConfigurationFileName(options.instance), &configText, &error);
  scan.dh485 = haveConfig && ReadConfiguration(configText).dh485;
  ScanEngine engine(session, scan, scan.dh485);
  // The kept events, from the history directory when there is one, before the card is touched.
  ConsoleHistory history(engine, serve.historyDirectory, serve.historyHours, scan.dh485, serve.readOnly);
  if (!history.Open(&error)) return Fail(kExitUsage, "serve: --history: " + error);
  // Placed before OpenInstance so that the card's bring-up falls within the captured log.
  engine.CaptureLog();
  int code = OpenInstance(options, true, true, &session, haveConfig ? &configText : nullptr);
  if (code != kExitOk) return code;
  const ConfigurationReading& configuration = session.configuration();
  // Filled for DH+ only. On DH-485 the map stays empty, as that link has a single station family.
  std::map<int, std::string> stations;
  if (!configuration.dh485)
    for (const auto& family : configuration.families) stations[family.first] = FamilyName(family.second);
  const std::string variant = CardVariantName(configuration.cardType);
  engine.CardOpened(CardLine(configText), variant, stations);
  // From here on the card is open, so a refused gate list has to disconnect it before returning.
  if (!engine.SetGates(gates, &error)) {
    session.Disconnect();
    return Fail(kExitFailed, "serve: " + error);
  }
  // Follows SetGates, so alarm limits are set only for a list that the engine has accepted.
  history.SetAlarms(gates);

  // The callbacks below hold references to history and publisher. Both are declared before the
  // console, so they outlive it.
  ApiSettings api;
  api.token = token;
  api.readOnly = serve.readOnly;
  api.dh485 = configuration.dh485;
  api.listenHost = address;
  api.tls = tls;
  // Asked from the server after Listen and not copied from the option, so the API names the port
  // in use.
  api.port = http.port();
  api.identification = Trim(std::string(session.identification().vendor));
  api.history = &history.routes();
  api.historyMetrics = [&history] { return history.Metrics(); };
  api.alarmsOf = [&history](const Gate& gate) { return history.recorder().LimitsOf(gate); };
  // The recorder takes a ScanGate, so the loaded entry is wrapped in one that carries nothing
  // else.
  api.setAlarms = [&history](const PollGate& loaded) {
    ScanGate gate;
    gate.entry = loaded;
    history.recorder().SetAlarms(gate, loaded.alarms);
  };
  api.reported = [&history](const std::string& what, const std::string& source, const nlohmann::json& details) {
    history.journal().Record(ChangeEvent(what, source, details, WallClockMs()));
  };
#if defined(RUKHOST_MQTT)
  // The broker's writes take the API's own write path; its notes go to the console's log.
  ConsoleApi* writes = nullptr;
  // Publisher and console need each other: the console's settings hold the publisher's status
  // callbacks, and the publisher writes through the console. The publisher is built first and
  // reaches the console through a pointer that is filled in later.
  std::unique_ptr<MqttPublisher> publisher;
  if (!mqtt.url.empty()) {
    publisher = std::make_unique<MqttPublisher>(
        mqtt, configuration.dh485,
        [&writes](const std::string& body, std::function<void(int, const std::string&)> done) {
          // The pointer is captured by reference, so this sees the console assigned after the
          // publisher was built. It must not run before that assignment.
          writes->Write(
              body, [done](const HttpResponse& response) { done(response.status, response.body); }, "mqtt");
        },
        [&engine](int level, const std::string& text) { ScanEngine::OnLogLine(&engine, level, text.c_str()); });
    // Set only when there is a publisher, and before the console is constructed from these
    // settings.
    api.mqttCard = [&publisher] { return publisher->Status(); };
    api.mqttMetrics = [&publisher] { return publisher->Metrics(); };
  }
#endif
  ConsoleApi console(engine, api);
#if defined(RUKHOST_MQTT)
  // Has to come before Start, after which a write from the broker may arrive.
  writes = &console;
  if (publisher) {
    // A failure here happens with port and card both open, so both are released before returning.
    if (!publisher->Start(engine.Gates(), &error)) {
      http.Stop();
      session.Disconnect();
      return Fail(kExitUsage, "serve: " + error);
    }
  }
#endif
  // The scan's followers: the MQTT publisher first (its changes leave at once), then the history.
  ScanObservers observers;
#if defined(RUKHOST_MQTT)
  observers.Add(publisher.get());
#endif
  observers.Add(&history.recorder());
  // Observer and listeners are all in place before engine.Run, so the first scan cycle already
  // reaches them.
  engine.SetObserver(&observers);
  history.journal().SetListener(
      [&console](const JournalEvent& event) { console.Publish("journal", Dump(JournalEventToJson(event))); });
  engine.SetListener(
      [&console](const std::string& name, const std::string& json) { console.Publish(name, json); });
  // Started once the console is complete, since a request may come in at once on an HTTP thread.
  // The call returns, and this thread goes on to the scan.
  http.Run(HttpLimits{}, [&console](const HttpRequest& request, std::shared_ptr<HttpExchange> exchange) {
    console.Handle(request, std::move(exchange));
  });
  // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" is shown
  // as "[::1]".
  std::string shown = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  std::printf(
      "rukhost serve: listening on %s://%s:%u/ (%s%s), scanning %zu gate(s) every %u ms; Ctrl-C stops\n",
      tls ? "https" : "http", shown.c_str(), static_cast<unsigned>(http.port()),
      token.empty() ? "loopback, no token" : "token required", serve.readOnly ? ", read-only" : "",
      gates.size(), serve.intervalMs);
  std::printf("rukhost serve: %s\n", history.Summary().c_str());
  if (!mqtt.url.empty())
    std::printf("rukhost serve: Sparkplug B edge node %s/%s on %s (writes from the broker %s)\n", mqtt.group.c_str(),
                mqtt.edgeNode.c_str(), mqtt.url.c_str(), mqtt.writes ? "taken" : "refused");
  // Output to a pipe or file is buffered, and the scan below may run for days, so the lines are
  // pushed out now.
  std::fflush(stdout);
  history.Note("console_started", "scanning " + std::to_string(gates.size()) + " gate(s) every " +
                                      std::to_string(serve.intervalMs) + " ms");

  // Holds this thread until a stop is requested. Everything after it is the shutdown.
  engine.Run();

  std::printf("rukhost serve: stopping\n");
  std::fflush(stdout);
  // The listeners and observers refer to locals that are destroyed before the engine and the
  // history, so they are detached while those locals still exist.
  engine.SetListener(nullptr);
  engine.SetObserver(nullptr);
  history.journal().SetListener(nullptr);
  // The journal has no listener any more, so this event goes into the history but is not published
  // to the open streams.
  history.Note("console_stopped", "stopped by a signal");
#if defined(RUKHOST_MQTT)
  // Stopped while console and engine still exist, because its callbacks use both.
  if (publisher) publisher->Stop();  // NDEATH, then the broker is left
#endif
  // Event streams stay open by design, so they are ended before the server that carries them is
  // stopped.
  console.CloseStreams();
  http.Stop();
  // Comes last, when neither the scan nor a request can still need the card.
  session.Disconnect();
  std::printf("rukhost serve: stopped, the card disconnected\n");
  return kExitOk;
}

}  // namespace rukhost
