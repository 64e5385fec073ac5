// A small HTTP/1.1 client of the tests' own (POSIX sockets, one request per connection), so that
// the console is tested over real HTTP by a client that shares no code with its server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "workbench.h"

namespace workbench {

struct HttpAnswer {
  int status = 0;                              // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Every answer a client of this process received, so that the answers can be checked against
// the console's API document once the tests are done (serve_test.cpp).
struct RecordedExchange {
  std::string method, target;
  int status = 0;
  std::string contentType, body;
};
inline std::vector<RecordedExchange>& RecordedExchanges() {
  static std::vector<RecordedExchange> exchanges;
  return exchanges;
}
inline std::mutex& RecordedExchangesMutex() {
  static std::mutex mutex;
  return mutex;
}

class HttpTestClient {
 public:
  HttpTestClient(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {}

  // headers: "Name: value" lines; Host and Content-Length are added unless given.
  HttpAnswer Request(const std::string& method, const std::string& target, const std::string& body = "",
                     std::vector<std::string> headers = {}, unsigned timeoutMs = 30000) const {
    HttpAnswer answer;
    int fd = Connect();
    if (fd < 0) return answer;
    bool hasHost = false, hasLength = false;
    for (const std::string& h : headers) {
      hasHost = hasHost || h.rfind("Host:", 0) == 0;
      hasLength = hasLength || h.rfind("Content-Length:", 0) == 0;
    }
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    if (!hasHost) request += "Host: " + address_ + ":" + std::to_string(port_) + "\r\n";
    for (const std::string& h : headers) request += h + "\r\n";
    request += "Connection: close\r\n";
    if (!hasLength) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    if (!SendAll(fd, request)) {
      close(fd);
      return answer;
    }
    std::string raw;
    uint64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
      if (!ReadSome(fd, &raw, 100)) break;
    }
    close(fd);
    Parse(raw, &answer);
    if (answer.status != 0) {
      std::lock_guard<std::mutex> hold(RecordedExchangesMutex());
      RecordedExchanges().push_back({method, target, answer.status, answer.headers["content-type"], answer.body});
    }
    return answer;
  }
  HttpAnswer Get(const std::string& target) const { return Request("GET", target); }

  // Bytes sent as they are, on a connection of their own; the answer, and everything received
  // until the server closed (or the time ran out) in *raw.
  HttpAnswer Raw(const std::string& bytes, std::string* raw, unsigned timeoutMs = 10000) const {
    HttpAnswer answer;
    raw->clear();
    int fd = Connect();
    if (fd < 0) return answer;
    if (SendAll(fd, bytes)) {
      uint64_t deadline = NowMs() + timeoutMs;
      while (NowMs() < deadline && ReadSome(fd, raw, 100)) {
      }
    }
    close(fd);
    Parse(*raw, &answer);
    return answer;
  }
  // A connection left open after sending the bytes (a client that is slow to finish its
  // request); -1 when it could not connect. The caller closes it.
  int Hold(const std::string& bytes) const {
    int fd = Connect();
    if (fd >= 0 && !SendAll(fd, bytes)) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // Whether the server closed a held connection within the time (what it sent meanwhile in *raw).
  static bool ClosedWithin(int fd, unsigned ms, std::string* raw) {
    uint64_t deadline = NowMs() + ms;
    while (NowMs() < deadline)
      if (!ReadSome(fd, raw, 50)) return true;
    return false;
  }
  HttpAnswer PostJson(const std::string& target, const std::string& body) const {
    return Request("POST", target, body, {"Content-Type: application/json", "X-Rukktx-Request: 1"});
  }

  // An event stream read for a while: the text received.
  std::string ReadStream(const std::string& target, unsigned forMs,
                         std::vector<std::string> headers = {}) const {
    int fd = Connect();
    if (fd < 0) return "";
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + address_ + ":" + std::to_string(port_) +
                          "\r\nAccept: text/event-stream\r\n";
    for (const std::string& h : headers) request += h + "\r\n";
    request += "\r\n";
    std::string raw;
    if (SendAll(fd, request)) {
      uint64_t deadline = NowMs() + forMs;
      while (NowMs() < deadline && ReadSome(fd, &raw, 50)) {
      }
    }
    close(fd);
    HttpAnswer answer;
    Parse(raw, &answer);
    if (answer.status != 0) {
      std::lock_guard<std::mutex> hold(RecordedExchangesMutex());
      RecordedExchanges().push_back({"GET", target, answer.status, answer.headers["content-type"], answer.body});
    }
    return raw;
  }

 private:
  int Connect() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    if (inet_pton(AF_INET, address_.c_str(), &to.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  static bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // False once the peer has closed.
  static bool ReadSome(int fd, std::string* into, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return true;
    char buffer[8192];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into->append(buffer, static_cast<size_t>(n));
    return true;
  }
  static void Parse(const std::string& raw, HttpAnswer* answer) {
    size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return;
    answer->status = std::atoi(raw.c_str() + 9);
    size_t line = raw.find("\r\n") + 2;
    while (line < end) {
      size_t next = raw.find("\r\n", line);
      std::string header = raw.substr(line, next - line);
      size_t colon = header.find(':');
      if (colon != std::string::npos) {
        std::string name = header.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t value = header.find_first_not_of(' ', colon + 1);
        answer->headers[name] = value == std::string::npos ? "" : header.substr(value);
      }
      line = next + 2;
    }
    answer->body = raw.substr(end + 4);
  }

  std::string address_;
  uint16_t port_;
};

}  // namespace workbench
