// rukhost serve as the end-to-end tests start it: on a bench's card, on a port of the system's
// choosing, with this test's HTTP client to it.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "http_test_client.h"
#include "workbench.h"

namespace workbench {

// rukhost serve on the bench's card, on a port of the system's choosing.
class Console {
 public:
  // common: rukhost's options before the command; trust: the client's, for a console serving HTTPS.
  Console(Bench& bench, std::vector<std::string> args, const std::string& address = "127.0.0.1",
          std::vector<std::string> common = {"--level", "32"}, const TlsTrust* trust = nullptr) {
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
      if (std::regex_search(out, found, listening)) {
        client_ = std::make_unique<HttpTestClient>(address, static_cast<uint16_t>(std::stoi(found[2])), trust);
        url_ = found[1].str() + "://" + address + ":" + found[2].str();
        return;
      }
      if (!process_.Running()) return;
      SleepMs(20);
    }
  }
  ~Console() {
    process_.Signal(SIGTERM);
    if (process_.Wait(15000) != 0) process_.Kill();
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

}  // namespace workbench
