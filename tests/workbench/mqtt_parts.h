// The real parts the MQTT tests run on loopback: Debian's mosquitto broker on a free port of
// 127.0.0.1 (started, stopped and started again on the same port by the test), a mosquitto_sub
// capture of every Sparkplug B message, the npm package sparkplug-payload decoding it (and
// encoding commands) through tests/browser/sparkplug_decode.cjs, and rukhost serve --mqtt.
#pragma once

#include <arpa/inet.h>
#include <pwd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "console_launcher.h"
#include "http_test_client.h"
#include "workbench.h"

namespace mqtt_parts {

using Json = nlohmann::json;

inline std::string Mosquitto() {
  std::string found = workbench::FindProgram("mosquitto");
  return !found.empty() ? found : workbench::Exists("/usr/sbin/mosquitto") ? "/usr/sbin/mosquitto" : "";
}
inline std::string Node() { return workbench::FindProgram("node"); }
inline std::string DecoderScript() { return workbench::SourceDir() + "/tests/browser/sparkplug_decode.cjs"; }

// Why the MQTT tests cannot run here (empty: they can).
inline std::string MissingPart() {
#if !defined(RUKKTX_MQTT_BUILT)
  return "this build has no MQTT (libmosquitto-dev, libprotobuf-dev, protobuf-compiler)";
#endif
  if (Mosquitto().empty() || workbench::FindProgram("mosquitto_sub").empty() ||
      workbench::FindProgram("mosquitto_pub").empty())
    return "mosquitto and mosquitto-clients are not installed (./dev setup)";
  if (Node().empty() || !workbench::Exists(workbench::SourceDir() + "/tests/browser/node_modules/sparkplug-payload"))
    return "node or the npm package sparkplug-payload is not installed (./dev setup)";
  return "";
}

inline uint16_t FreeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

inline bool Accepts(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return ok;
}

// mosquitto on 127.0.0.1 only. Sessions persist across its restarts and QoS 0 messages are kept
// for a persistent subscriber while it is away, so that the capture misses nothing.
class Broker {
 public:
  Broker(const std::string& dir, const std::string& extraConfig = "") : dir_(dir), port_(FreeLoopbackPort()) {
    // Started as root, mosquitto would become the user "mosquitto", who may not enter the bench.
    const passwd* me = getpwuid(geteuid());
    std::ofstream(dir_ + "/mosquitto.conf") << "listener " << port_ << " 127.0.0.1\n"
                                             << "user " << (me != nullptr ? me->pw_name : "root") << "\n"
                                             << "persistence true\npersistence_location " << dir_ << "/\n"
                                             << "queue_qos0_messages true\nmax_queued_messages 100000\n"
                                             << (extraConfig.empty() ? "allow_anonymous true\n" : extraConfig);
  }
  ~Broker() { Stop(); }
  bool Start() {
    if (!process_.Start({Mosquitto(), "-c", dir_ + "/mosquitto.conf"}, dir_, {}, "mosquitto" + std::to_string(++starts_)))
      return false;
    uint64_t start = workbench::NowMs();
    while (!Accepts(port_)) {
      if (!process_.Running() || workbench::NowMs() - start > 5000) return false;
      workbench::SleepMs(20);
    }
    return true;
  }
  void Stop() {
    process_.Signal(SIGTERM);
    if (process_.Wait(5000) != 0) process_.Kill();
  }
  uint16_t port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return process_.out() + process_.err(); }

 private:
  std::string dir_;
  uint16_t port_;
  workbench::Process process_;
  int starts_ = 0;
};

struct Message {
  std::string topic;
  std::string type;    // NBIRTH, DDATA, ...
  std::string device;  // empty for the node's own
  Json payload;
};

// Every message under spBv1.0/ as mosquitto_sub receives it (a persistent QoS 1 session), read
// back through the independent decoder.
class Capture {
 public:
  Capture(const std::string& dir, const Broker& broker, const std::vector<std::string>& login = {})
      : dir_(dir), broker_(broker), login_(login) {
    std::vector<std::string> argv = {workbench::FindProgram("mosquitto_sub"), "-h", "127.0.0.1", "-p",
                                     std::to_string(broker.port()), "-t", "spBv1.0/#", "-F", "%t %x",
                                     "-q", "1", "-c", "-i", "rukktx-test-capture"};
    argv.insert(argv.end(), login.begin(), login.end());
    process_.Start(argv, dir_, {}, "capture");
    // Subscribed once a probe of its own comes back.
    uint64_t start = workbench::NowMs();
    while (workbench::NowMs() - start < 10000 && !workbench::Contains(process_.out(), "spBv1.0/probe")) {
      Publish("spBv1.0/probe", "");
      workbench::SleepMs(100);
    }
  }
  ~Capture() { process_.Kill(); }

  bool ready() { return process_.Running() && workbench::Contains(process_.out(), "spBv1.0/probe"); }

  // mosquitto_pub: the payload from a file (empty: a zero-length message).
  bool Publish(const std::string& topic, const std::string& payloadFile) const {
    std::vector<std::string> argv = {workbench::FindProgram("mosquitto_pub"), "-h", "127.0.0.1", "-p",
                                     std::to_string(broker_.port()), "-t", topic};
    if (payloadFile.empty()) {
      argv.push_back("-n");
    } else {
      argv.push_back("-f");
      argv.push_back(payloadFile);
    }
    argv.insert(argv.end(), login_.begin(), login_.end());
    return workbench::Run(argv, dir_, {}, 10000).exitCode == 0;
  }

  // A command encoded by sparkplug-payload from its JSON, sent to topic.
  bool Command(const std::string& topic, const Json& payload) const {
    std::ofstream(dir_ + "/command.json") << payload.dump();
    if (workbench::Run({Node(), DecoderScript(), "encode", dir_ + "/command.json", dir_ + "/command.bin"}, dir_)
            .exitCode != 0)
      return false;
    return Publish(topic, dir_ + "/command.bin");
  }

  std::vector<Message> Messages() const {
    std::ofstream(dir_ + "/capture.txt") << process_.out();
    workbench::Outcome decoded = workbench::Run({Node(), DecoderScript(), "decode", dir_ + "/capture.txt"}, dir_);
    std::vector<Message> messages;
    std::istringstream lines(decoded.out);
    std::string line;
    while (std::getline(lines, line)) {
      Json item = Json::parse(line, nullptr, false);
      if (!item.is_object()) continue;
      std::string topic = item.value("topic", "");
      if (topic == "spBv1.0/probe") continue;
      Message m;
      m.topic = topic;
      // spBv1.0/GROUP/TYPE/EDGE[/DEVICE]
      std::vector<std::string> parts;
      size_t at = 0;
      while (true) {
        size_t slash = topic.find('/', at);
        parts.push_back(topic.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
      }
      if (parts.size() >= 4) m.type = parts[2];
      if (parts.size() >= 5) m.device = parts[4];
      m.payload = item.contains("payload") ? item["payload"] : Json{{"decode_error", item.value("error", "")}};
      messages.push_back(m);
    }
    return messages;
  }

  // Waits until the messages satisfy done (or 30 s pass); the messages then.
  template <typename Done>
  std::vector<Message> WaitFor(Done done, unsigned timeoutMs = 30000) const {
    uint64_t start = workbench::NowMs();
    std::vector<Message> messages = Messages();
    while (!done(messages) && workbench::NowMs() - start < timeoutMs) {
      workbench::SleepMs(200);
      messages = Messages();
    }
    return messages;
  }

  std::string raw() const { return process_.out(); }

 private:
  std::string dir_;
  const Broker& broker_;
  std::vector<std::string> login_;
  mutable workbench::Process process_;
};

// rukhost serve --mqtt on the bench's card: ready once the edge node has said it publishes.
class MqttConsole : public workbench::ServeConsole {
 public:
  MqttConsole(workbench::Bench& bench, const std::vector<std::string>& args)
      : ServeConsole(bench, Unhurried(args), "127.0.0.1", {"--level", "32"}, "Sparkplug B edge node") {}

  // Values go stale only where a test asks for it (--stale-after): at the short intervals these
  // tests scan at, a loaded machine's slow cycle would otherwise make a good value stale.
  static std::vector<std::string> Unhurried(std::vector<std::string> args) {
    if (std::find(args.begin(), args.end(), "--stale-after") == args.end()) {
      args.push_back("--stale-after");
      args.push_back("1000");
    }
    return args;
  }
  Json Get(const std::string& target) const { return GetJson(target); }
  std::string Text(const std::string& target) const { return http().Get(target).body; }
  workbench::HttpAnswer Post(const std::string& target, const std::string& body) const {
    return http().PostJson(target, body);
  }
  // The console's log lines that mention text.
  std::vector<std::string> LogLines(const std::string& text) const {
    std::vector<std::string> lines;
    Json log = Get("/api/log");
    if (log.is_object())
      for (const Json& line : log["lines"])
        if (workbench::Contains(line.value("text", ""), text)) lines.push_back(line["text"]);
    return lines;
  }
};

}  // namespace mqtt_parts
