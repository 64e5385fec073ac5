// The console's HTTP transport (Boost.Beast over Asio, hidden behind this header): accepts
// connections, reads each request with limits and time-outs, hands it to a handler and writes
// the answer, or keeps the connection as a Server-Sent Events stream. Nothing here knows the
// routes or the driver.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace rukhost {

struct HttpRequest {
  std::string method;                          // "GET", "POST", ...
  std::string target;                          // path and query, as sent
  std::string path;                            // without the query, %-decoded
  std::map<std::string, std::string> query;    // %-decoded
  std::string repeatedParameter;               // a query parameter given twice, if any
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string peer;  // the client's address, without its port
  std::string header(const std::string& lowerName) const {
    auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
  }
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::map<std::string, std::string> headers;
};

// A live event stream to one client. Send may be called from any thread; it drops the client
// (closed() turns true) when the client falls too far behind rather than queueing without bound.
class EventStream {
 public:
  virtual ~EventStream() = default;
  virtual void Send(const std::string& event) = 0;  // one whole "event: ...\ndata: ...\n\n"
  virtual bool closed() const = 0;
};

// How a handler answers: exactly one of Reply or Stream, from any thread, once.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual void Reply(HttpResponse response) = 0;
  virtual std::shared_ptr<EventStream> Stream() = 0;
};

using HttpHandler = std::function<void(const HttpRequest&, std::shared_ptr<HttpExchange>)>;

// Nobody may hold the server: a connection must send its request's header within headerSeconds
// of being ready for it (a slow or silent client is closed long before the request limit); one
// client address has at most connectionsPerAddress, so that others always find some; and when a
// client is at its share, or the server full, the connection that has waited longest without a
// request (half a second at least; when full, one of the address holding the most) is closed
// for the newcomer; only when none has is the newcomer answered 503.
struct HttpLimits {
  size_t maximumBody = 64 * 1024;
  size_t maximumHeader = 16 * 1024;
  unsigned connections = 64;           // in all
  unsigned connectionsPerAddress = 48;  // from one client address: 16 are always left to others
  unsigned headerSeconds = 5;          // the header, from the connection's being ready for it (over
                                       // TLS, the handshake and the first header together)
  unsigned idleSeconds = 30;           // the whole request, header and body
  unsigned threads = 2;
};

// TLS (the Linux builds, through OpenSSL): the server's certificate chain and its private key, PEM
// files. Over TLS every connection is TLS 1.2 or later; one that speaks anything else (plain HTTP
// included) fails the handshake and is closed unanswered.
struct HttpTls {
  std::string certificateFile;
  std::string keyFile;
};
// Whether this build can serve over TLS (the Windows build cannot).
bool HttpTlsBuilt();

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens (connections wait in the backlog until Run); false with the reason.
  bool Listen(const std::string& address, uint16_t port, std::string* error);
  uint16_t port() const;  // the bound port (useful with port 0)
  // Every connection over TLS from Run on; false with the reason (a file that cannot be read or
  // is not PEM, a key that is not the certificate's, a build without TLS). Before Run.
  bool UseTls(const HttpTls& tls, std::string* error);
  // Starts accepting on the server's own threads.
  void Run(const HttpLimits& limits, HttpHandler handler);
  // Stops accepting, closes every connection and joins the threads.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request read from bytes as a connection reads it: the same parser limits, header checks
// and reading of the target (the console's fuzz target reads whole requests through this). kRead
// with the request; kRefused with the answer a connection gives before it closes (400, 413);
// kIncomplete when the bytes end before a request does and nothing is owed.
enum class RequestReading { kRead, kRefused, kIncomplete };
RequestReading ReadRequestBytes(const std::string& bytes, const HttpLimits& limits, HttpRequest* request,
                                HttpResponse* refusal);

// "a.b.c.d:port" or "[v6]:port" into its parts; false when it is neither.
bool SplitListenAddress(const std::string& text, std::string* address, uint16_t* port);
// Whether an address is the host's own loopback address (127.0.0.1 or ::1), where the console
// may listen without a token. Any other address, other 127.x addresses included, needs one.
bool IsLoopbackDefault(const std::string& address);

}  // namespace rukhost
