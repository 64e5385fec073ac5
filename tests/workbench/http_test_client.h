// A small HTTP/1.1 client of the tests' own (POSIX sockets, one request per connection), so that
// the console is tested over real HTTP by a client that shares no code with its server; over TLS
// (where the build has it) through OpenSSL itself, trusting only the test's own CA.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#if defined(RUKKTX_TLS_BUILT)
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#endif

#include <csignal>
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

class TlsTrust;  // defined where the build has TLS; elsewhere only ever a null pointer
#if defined(RUKKTX_TLS_BUILT)
// What a TLS client trusts: the one CA in caFile (the server's certificate must chain to it and
// name the address connected to), TLS 1.2 at the least.
class TlsTrust {
 public:
  explicit TlsTrust(const std::string& caFile) : context_(SSL_CTX_new(TLS_client_method())) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a server that has closed must fail the
    // write, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    loaded_ = SSL_CTX_load_verify_locations(context_, caFile.c_str(), nullptr) == 1;
  }
  ~TlsTrust() { SSL_CTX_free(context_); }
  TlsTrust(const TlsTrust&) = delete;
  TlsTrust& operator=(const TlsTrust&) = delete;
  bool loaded() const { return loaded_; }
  SSL_CTX* context() const { return context_; }

 private:
  SSL_CTX* context_;
  bool loaded_ = false;
};
#endif

// One connection's bytes, plain or through TLS.
class Wire {
 public:
  Wire() = default;
  ~Wire() {
#if defined(RUKKTX_TLS_BUILT)
    if (tls_ != nullptr) {
      SSL_shutdown(tls_);  // close_notify, not waiting for the server's
      SSL_free(tls_);
    }
#endif
    if (fd_ >= 0) close(fd_);
  }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // A connected socket taken over; over TLS (trust not null) after a handshake that checks the
  // server's certificate against the trust and the address. False, with OpenSSL's reason in
  // error(), when the handshake fails.
  bool Open(int fd, const std::string& address, const TlsTrust* trust) {
    fd_ = fd;
    if (trust == nullptr) return fd_ >= 0;
#if defined(RUKKTX_TLS_BUILT)
    if (fd_ < 0) return false;
    timeval limit{10, 0};  // a server that never finishes its handshake fails the test, not hangs it
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    tls_ = SSL_new(trust->context());
    SSL_set_fd(tls_, fd_);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_), address.c_str());
    if (SSL_connect(tls_) != 1) {
      char reason[256];
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      error_ = std::string("TLS handshake failed: ") + reason + " (" +
               X509_verify_cert_error_string(SSL_get_verify_result(tls_)) + ")";
      ERR_clear_error();
      return false;
    }
    protocol_ = SSL_get_version(tls_);
    return true;
#else
    return false;
#endif
  }
  // The socket, no longer this wire's to close (plain wires only).
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  const std::string& error() const { return error_; }
  const std::string& protocol() const { return protocol_; }  // "TLSv1.3"; empty when plain

  bool SendAll(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      long n;
#if defined(RUKKTX_TLS_BUILT)
      if (tls_ != nullptr)
        n = SSL_write(tls_, text.data() + sent, static_cast<int>(text.size() - sent));
      else
#endif
        n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // False once the peer has closed.
  bool ReadSome(std::string* into, int waitMs) {
    bool buffered = false;
#if defined(RUKKTX_TLS_BUILT)
    buffered = tls_ != nullptr && SSL_pending(tls_) > 0;
#endif
    pollfd p{fd_, POLLIN, 0};
    if (!buffered && poll(&p, 1, waitMs) <= 0) return true;
    char buffer[8192];
    long n;
#if defined(RUKKTX_TLS_BUILT)
    if (tls_ != nullptr) {
      n = SSL_read(tls_, buffer, sizeof buffer);
      // Bytes of TLS's own (a session ticket) are no data and no end.
      if (n <= 0 && SSL_get_error(tls_, static_cast<int>(n)) == SSL_ERROR_WANT_READ) return true;
    } else
#endif
      n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into->append(buffer, static_cast<size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
#if defined(RUKKTX_TLS_BUILT)
  SSL* tls_ = nullptr;
#endif
  std::string error_, protocol_;
};

class HttpTestClient {
 public:
  // trust: every request over TLS, trusting what it does (it outlives the client); null: plain.
  HttpTestClient(std::string address, uint16_t port, const TlsTrust* trust = nullptr)
      : address_(std::move(address)), port_(port), trust_(trust) {}

  // headers: "Name: value" lines; Host and Content-Length are added unless given.
  HttpAnswer Request(const std::string& method, const std::string& target, const std::string& body = "",
                     std::vector<std::string> headers = {}, unsigned timeoutMs = 30000) const {
    HttpAnswer answer;
    Wire wire;
    if (!Open(&wire)) return answer;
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
    if (!wire.SendAll(request)) return answer;
    std::string raw;
    uint64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
      if (!wire.ReadSome(&raw, 100)) break;
    }
    Parse(raw, &answer);
    if (answer.status != 0) {
      std::lock_guard<std::mutex> hold(RecordedExchangesMutex());
      RecordedExchanges().push_back({method, target, answer.status, answer.headers["content-type"], answer.body});
    }
    return answer;
  }
  HttpAnswer Get(const std::string& target) const { return Request("GET", target); }
  uint16_t port() const { return port_; }
  // Why the last connection could not be made (a TLS handshake's failure, with OpenSSL's reason).
  std::string lastError() const {
    std::lock_guard<std::mutex> hold(errorMutex_);
    return lastError_;
  }

  // Bytes sent as they are, on a connection of their own; the answer, and everything received
  // until the server closed (or the time ran out) in *raw.
  HttpAnswer Raw(const std::string& bytes, std::string* raw, unsigned timeoutMs = 10000) const {
    HttpAnswer answer;
    raw->clear();
    Wire wire;
    if (!Open(&wire)) return answer;
    if (wire.SendAll(bytes)) {
      uint64_t deadline = NowMs() + timeoutMs;
      while (NowMs() < deadline && wire.ReadSome(raw, 100)) {
      }
    }
    Parse(*raw, &answer);
    return answer;
  }
  // A connection left open after sending the bytes (a client that is slow to finish its
  // request); -1 when it could not connect. The caller closes it.
  int Hold(const std::string& bytes) const {
    Wire wire;
    if (!wire.Open(Connect(), "", nullptr) || !wire.SendAll(bytes)) return -1;
    return wire.Release();
  }
  // Whether the server closed a held connection within the time (what it sent meanwhile in *raw).
  static bool ClosedWithin(int fd, unsigned ms, std::string* raw) {
    uint64_t deadline = NowMs() + ms;
    Wire wire;
    wire.Open(fd, "", nullptr);
    bool closed = false;
    while (!closed && NowMs() < deadline) closed = !wire.ReadSome(raw, 50);
    wire.Release();  // the caller's to close
    return closed;
  }
  HttpAnswer PostJson(const std::string& target, const std::string& body) const {
    return Request("POST", target, body, {"Content-Type: application/json", "X-Rukktx-Request: 1"});
  }

  // An event stream read for a while: the text received.
  std::string ReadStream(const std::string& target, unsigned forMs,
                         std::vector<std::string> headers = {}) const {
    Wire wire;
    if (!Open(&wire)) return "";
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + address_ + ":" + std::to_string(port_) +
                          "\r\nAccept: text/event-stream\r\n";
    for (const std::string& h : headers) request += h + "\r\n";
    request += "\r\n";
    std::string raw;
    if (wire.SendAll(request)) {
      uint64_t deadline = NowMs() + forMs;
      while (NowMs() < deadline && wire.ReadSome(&raw, 50)) {
      }
    }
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
  // A connection of this client's kind (TLS when it has a trust); false when it cannot connect or
  // the handshake fails (the reason in lastError()).
  bool Open(Wire* wire) const {
    bool opened = wire->Open(Connect(), address_, trust_);
    if (!opened) {
      std::lock_guard<std::mutex> hold(errorMutex_);
      lastError_ = wire->error().empty() ? "cannot connect" : wire->error();
    }
    return opened;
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
  const TlsTrust* trust_;
  mutable std::mutex errorMutex_;
  mutable std::string lastError_;
};

}  // namespace workbench
