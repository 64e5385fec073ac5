// rukhost serve as the end-to-end tests start it: on the bench's card, listening on a port of
// the system's choosing, and ready once it has said where it listens (and any other line the
// test waits for, such as the MQTT edge node's). Stopped with SIGTERM, killed if that fails.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "http_test_client.h"
#include "workbench.h"

namespace workbench {

class ServeConsole {
 public:
  // common: rukhost's options before the command; awaited: a line of its output, besides the
  // listening one, that says the console is ready (empty: none); trust: the client's, for a
  // console serving HTTPS.
  ServeConsole(Bench& bench, std::vector<std::string> args, const std::string& address = "127.0.0.1",
               std::vector<std::string> common = {"--level", "32"}, const std::string& awaited = "",
               const TlsTrust* trust = nullptr) {
    std::vector<std::string> argv = {Rukhost()};
    argv.insert(argv.end(), common.begin(), common.end());
    argv.insert(argv.end(), {"serve", "--listen", address + ":0"});
    argv.insert(argv.end(), args.begin(), args.end());
    if (!process_.Start(argv, bench.dir(), bench.Environment(), "serve" + std::to_string(++Serial()))) return;
    const std::regex listening("listening on (https?)://[^:]+:([0-9]+)/");
    uint64_t start = NowMs();
    while (NowMs() - start < 30000) {
      std::smatch found;
      std::string out = process_.out();
      if (std::regex_search(out, found, listening) && (awaited.empty() || Contains(out, awaited))) {
        client_ = std::make_unique<HttpTestClient>(address, static_cast<uint16_t>(std::stoi(found[2])), trust);
        url_ = found[1].str() + "://" + address + ":" + found[2].str();
        return;
      }
      if (!process_.Running()) return;
      SleepMs(20);
    }
  }
  ~ServeConsole() { Stop(); }
  ServeConsole(const ServeConsole&) = delete;
  ServeConsole& operator=(const ServeConsole&) = delete;

  // A clean stop (SIGTERM): the exit code, -1 when it had to be killed.
  int Stop() {
    process_.Signal(SIGTERM);
    return process_.Wait(15000);
  }

  bool up() const { return client_ != nullptr; }
  const std::string& url() const { return url_; }
  const HttpTestClient& http() const { return *client_; }
  Process& process() { return process_; }

  nlohmann::json GetJson(const std::string& target) const {
    HttpAnswer answer = client_->Get(target);
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false);
  }
  // Waits until the scan has completed the given number of cycles.
  bool WaitForCycles(uint64_t cycles, unsigned timeoutMs = 30000) const {
    uint64_t start = NowMs();
    while (NowMs() - start < timeoutMs) {
      nlohmann::json card = nlohmann::json::parse(client_->Get("/api/card").body, nullptr, false);
      if (card.is_object() && card.value("cycles", 0u) >= cycles) return true;
      SleepMs(50);
    }
    return false;
  }

 private:
  static int& Serial() {
    static int serial = 0;
    return serial;
  }
  Process process_;
  std::unique_ptr<HttpTestClient> client_;
  std::string url_;
};

// A console's bench: the card's firmware, its configuration file, the plant ktxsim serves and
// the gate list the console scans.
inline void PrepareConsoleBench(Bench& bench, const std::string& configuration, const std::string& plant,
                                const std::string& gates) {
  ASSERT_TRUE(bench.WriteFirmware());
  bench.Write("rukKT01.int", configuration);
  bench.Write("plant.txt", plant);
  bench.Write("gates.txt", gates);
}

// The code of the console's error answer ({"error": {"code": ...}}), or what is wrong with it.
inline std::string ErrorCode(const HttpAnswer& answer) {
  nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
  if (!body.is_object() || !body.contains("error")) return "(no error object)";
  return body["error"].value("code", "(no code)");
}

}  // namespace workbench
