// The console's HTTP transport on Boost.Beast: one strand per connection on a small pool of
// threads, every read bounded in size and time, answers written as the handler gives them
// (from whichever thread), and event streams written in order with a bounded queue.
#include "serve_http.h"

#include "serve_query.h"
#include "serve_tls.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#if defined(RUKHOST_TLS)
#include <boost/beast/ssl.hpp>
#endif
#include <cctype>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace rukhost {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr size_t kStreamQueueLimit = 2000;  // events a slow client may fall behind before it is dropped
constexpr auto kWriteTimeLimit = std::chrono::seconds(30);  // an answer or an event, written whole
constexpr auto kStreamLifetime = std::chrono::hours(1);     // then closed; EventSource reconnects
constexpr int64_t kEvictableAfterMs = 500;  // a connection waiting this long for its request may be closed for another
constexpr auto kHeartbeat = std::chrono::seconds(15);
constexpr const char* kServerName = "rukhost";

}  // namespace

struct HttpServer::Impl {
  class Connection;
  template <class Stream>
  class Session;

  net::io_context io;
  tcp::acceptor acceptor{io};
#if defined(RUKHOST_TLS)
  std::unique_ptr<net::ssl::context> tls;  // null: plain HTTP
#endif
  std::vector<std::thread> threads;
  HttpLimits limits;
  HttpHandler handler;
  std::atomic<unsigned> connections{0};
  std::mutex mutex;  // guards live and perAddress
  std::vector<std::weak_ptr<Connection>> live;
  std::map<std::string, unsigned> perAddress;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;

  void Accept();
  // With mutex held: closes the connection (of the address, or any when empty) that has waited
  // longest for a request; false when every one is busy with a request or a stream. The
  // connections looked at are kept in held, to be let go once the mutex is (a connection's end
  // takes it).
  bool EvictLongestWaiting(const std::string& address, std::vector<std::shared_ptr<Connection>>* held);
  void Left(const std::string& address);
};

namespace {
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

HttpResponse BadRequest(const std::string& reason) {
  HttpResponse response;
  response.status = 400;
  std::string escaped;
  for (char c : reason) {
    if (c == '"' || c == '\\') escaped += '\\';
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) escaped += c;
  }
  response.body = "{\"error\":{\"code\":\"bad_request\",\"reason\":\"" + escaped + "\"}}";
  return response;
}

HttpResponse TooLarge() {
  HttpResponse response;
  response.status = 413;
  response.body =
      "{\"error\":{\"code\":\"too_large\",\"reason\":\"the request is larger than this server takes\"}}";
  return response;
}

using Parser = http::request_parser<http::string_body>;

void PrepareParser(Parser& parser, const HttpLimits& limits) {
  parser.body_limit(limits.maximumBody);
  parser.header_limit(static_cast<uint32_t>(limits.maximumHeader));
}

// The answer to a read that failed because of what the client sent (malformed, too large);
// false when it failed because the client went away or was too slow, and is owed nothing.
bool ReadErrorAnswer(beast::error_code ec, HttpResponse* answer) {
  if (ec == http::error::body_limit || ec == http::error::header_limit) {
    *answer = TooLarge();
    return true;
  }
  if (ec.category() == beast::error_code(http::error::end_of_stream).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    *answer = BadRequest("the request is malformed: " + ec.message());
    return true;
  }
  return false;
}

// What two readers of a request could take differently, refused: a Transfer-Encoding other than
// one final chunked, one beside a Content-Length, two Hosts, an HTTP/1.1 request without one.
// Empty when the header is fine.
std::string RefusedHeader(const http::request_header<>& header) {
  unsigned hosts = 0, encodings = 0;
  std::string encoding;
  for (const auto& field : header) {
    if (field.name() == http::field::host) ++hosts;
    if (field.name() == http::field::transfer_encoding) {
      ++encodings;
      encoding = Lowered(Trimmed(std::string(field.value())));
    }
  }
  if (encodings > 1 || (encodings == 1 && encoding != "chunked"))
    return "a Transfer-Encoding other than a single chunked is not taken";
  if (encodings == 1 && header.count(http::field::content_length) > 0)
    return "a request has a Content-Length or a Transfer-Encoding, not both";
  if (hosts > 1) return "a request has one Host header";
  if (hosts == 0 && header.version() >= 11) return "a request of version 1.1 has a Host header";
  return "";
}

HttpRequest ToRequest(const http::request<http::string_body>& message, const std::string& peer) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  size_t question = request.target.find('?');
  request.path = PercentDecode(request.target.substr(0, question), false);
  if (question != std::string::npos)
    request.query = ParseQuery(request.target.substr(question + 1), &request.repeatedParameter);
  for (const auto& field : message) request.headers[Lowered(std::string(field.name_string()))] = std::string(field.value());
  request.body = message.body();
  request.peer = peer;
  return request;
}
}  // namespace

RequestReading ReadRequestBytes(const std::string& bytes, const HttpLimits& limits, HttpRequest* request,
                                HttpResponse* refusal) {
  Parser parser;
  PrepareParser(parser, limits);
  size_t used = 0;
  bool exhausted = false, headerChecked = false;
  while (!parser.is_done()) {
    beast::error_code ec;
    if (!exhausted && used < bytes.size()) {
      used += parser.put(net::buffer(bytes.data() + used, bytes.size() - used), ec);
      if (ec == http::error::need_more) {
        exhausted = true;  // what is left is not enough: the client stops here
        continue;
      }
    } else {
      if (!parser.got_some()) return RequestReading::kIncomplete;  // closed before a byte of it
      parser.put_eof(ec);  // the client closes the connection here
      if (!ec && !parser.is_done()) return RequestReading::kIncomplete;
    }
    if (ec) return ReadErrorAnswer(ec, refusal) ? RequestReading::kRefused : RequestReading::kIncomplete;
    if (parser.is_header_done() && !headerChecked) {
      headerChecked = true;
      std::string refused = RefusedHeader(parser.get());
      if (!refused.empty()) {
        *refusal = BadRequest(refused);
        return RequestReading::kRefused;
      }
    }
  }
  *request = ToRequest(parser.get(), "");
  return RequestReading::kRead;
}

// What the server keeps of a connection, whatever it runs over: its client, whether it waits for
// a request, and the ways in from other threads. A Session below is one over a given stream.
class HttpServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, std::string address) : server_(server), address_(std::move(address)) {}
  virtual ~Connection() { server_.Left(address_); }

  const std::string& address() const { return address_; }
  // Since when it has waited for a request; -1 while it is busy with one or streaming.
  int64_t waitingSince() const { return waitingSince_; }
  bool closed() const { return closed_; }

  virtual void Start() = 0;
  // From any thread.
  virtual void Reply(HttpResponse response) = 0;
  virtual void BeginStream() = 0;
  virtual void Push(std::string event) = 0;
  virtual void CloseSoon() = 0;

 protected:
  // One request's answer; as an event stream it lives as long as whoever holds the stream.
  class Exchange : public HttpExchange, public EventStream, public std::enable_shared_from_this<Exchange> {
   public:
    explicit Exchange(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    void Reply(HttpResponse response) override {
      if (answered_.exchange(true)) return;
      connection_->Reply(std::move(response));
    }
    std::shared_ptr<EventStream> Stream() override {
      if (answered_.exchange(true)) return nullptr;
      connection_->BeginStream();
      return shared_from_this();
    }
    void Send(const std::string& event) override { connection_->Push(event); }
    bool closed() const override { return connection_->closed(); }

   private:
    std::shared_ptr<Connection> connection_;
    std::atomic<bool> answered_{false};
  };

  Impl& server_;
  const std::string address_;
  std::atomic<int64_t> waitingSince_{-1};
  std::atomic<bool> closed_{false};
};

namespace {
using PlainStream = beast::tcp_stream;
#if defined(RUKHOST_TLS)
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
#endif
}  // namespace

// One connection's requests, answers and event stream over a plain TCP stream or a TLS one: the
// same reads, limits and time-outs for both; TLS adds its handshake before the first request and
// its close_notify after the last answer.
template <class Stream>
class HttpServer::Impl::Session final : public Connection {
 public:
#if defined(RUKHOST_TLS)
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
#else
  static constexpr bool kTls = false;
#endif

  // streamArguments: the socket, and for TLS the context.
  template <class... StreamArguments>
  Session(Impl& server, std::string address, StreamArguments&&... streamArguments)
      : Connection(server, std::move(address)), stream_(std::forward<StreamArguments>(streamArguments)...),
        heartbeat_(stream_.get_executor()) {}

  void Start() override {
    net::dispatch(stream_.get_executor(), [self = Self()] { self->Begin(); });
  }

  void Reply(HttpResponse response) override {
    net::post(stream_.get_executor(), [self = Self(), response = std::move(response)]() mutable {
      self->Write(std::move(response));
    });
  }
  void BeginStream() override {
    net::post(stream_.get_executor(), [self = Self()] { self->StartStreaming(); });
  }
  void Push(std::string event) override {
    net::post(stream_.get_executor(), [self = Self(), event = std::move(event)]() mutable {
      self->Queue(std::move(event));
    });
  }
  void CloseSoon() override {
    net::post(stream_.get_executor(), [self = Self()] { self->Close(); });
  }

 private:
  std::shared_ptr<Session> Self() { return std::static_pointer_cast<Session>(shared_from_this()); }
  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(stream_); }

  // Over TLS the handshake comes first, within the time the first request's header has: a client
  // that stalls in it holds its slot no longer than one that stalls in its header, and may be
  // closed for a newcomer in the same way. A client that speaks anything but TLS fails the
  // handshake and is closed unanswered.
  void Begin() {
#if defined(RUKHOST_TLS)
    if constexpr (kTls) {
      waitingSince_ = SteadyMs();
      firstHeaderDeadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(server_.limits.headerSeconds);
      Tcp().expires_at(*firstHeaderDeadline_);
      stream_.async_handshake(net::ssl::stream_base::server, [self = Self()](beast::error_code ec) {
        if (ec) return self->Close();
        self->Read();
      });
      return;
    }
#endif
    Read();
  }

  void Read() {
    if (closed_) return;
    parser_.emplace();
    PrepareParser(*parser_, server_.limits);
    requestDeadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(server_.limits.idleSeconds);
    if (!firstHeaderDeadline_) waitingSince_ = SteadyMs();
    Tcp().expires_at(firstHeaderDeadline_.value_or(std::chrono::steady_clock::now() +
                                                   std::chrono::seconds(server_.limits.headerSeconds)));
    firstHeaderDeadline_.reset();
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::OnHeader, Self()));
  }

  // Whether the read failed in a way the client should be told of (its request is malformed or
  // too large) rather than one where it is gone or too slow to listen.
  bool AnswerReadError(beast::error_code ec) {
    HttpResponse answer;
    if (!ReadErrorAnswer(ec, &answer)) return false;
    keepAlive_ = false;
    Write(std::move(answer));
    return true;
  }

  void OnHeader(beast::error_code ec, size_t) {
    waitingSince_ = -1;
    if (ec) {
      if (!AnswerReadError(ec)) Close();
      return;
    }
    // What two readers of a request could take differently is refused, the connection closed.
    const auto& header = parser_->get();
    std::string refused = RefusedHeader(header);
    if (!refused.empty()) {
      keepAlive_ = false;
      version_ = header.version() == 10 ? 10 : 11;
      return Write(BadRequest(refused));
    }
    Tcp().expires_at(requestDeadline_);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::OnRead, Self()));
  }

  void OnRead(beast::error_code ec, size_t) {
    if (ec) {
      if (!AnswerReadError(ec)) Close();
      return;
    }
    const auto& message = parser_->get();
    HttpRequest request = ToRequest(message, address_);
    keepAlive_ = message.keep_alive();
    version_ = message.version();
    Tcp().expires_never();
    server_.handler(request, std::make_shared<Exchange>(shared_from_this()));
  }

  void Write(HttpResponse response) {
    if (closed_) return;
    response_ = {};
    response_.version(version_);
    response_.result(static_cast<http::status>(response.status));
    response_.set(http::field::server, kServerName);
    response_.set(http::field::content_type, response.contentType);
    response_.set(http::field::cache_control, "no-store");
    response_.set("X-Content-Type-Options", "nosniff");
    // No address of this console (a path, a query) leaves with a link followed from it.
    response_.set("Referrer-Policy", "no-referrer");
    for (const auto& header : response.headers) response_.set(header.first, header.second);
    response_.body() = std::move(response.body);
    response_.keep_alive(keepAlive_);
    response_.prepare_payload();
    Tcp().expires_after(kWriteTimeLimit);
    http::async_write(stream_, response_, [self = Self()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      if (!self->keepAlive_) return self->Finish();
      self->Read();
    });
  }

  // The last answer is written: over TLS the client is told the connection ends (close_notify,
  // so that it can tell an end from a cut), within the header's time; then it is closed.
  void Finish() {
#if defined(RUKHOST_TLS)
    if constexpr (kTls) {
      if (closed_) return;
      Tcp().expires_after(std::chrono::seconds(server_.limits.headerSeconds));
      stream_.async_shutdown([self = Self()](beast::error_code) { self->Close(); });
      return;
    }
#endif
    Close();
  }

  void StartStreaming() {
    if (closed_ || streaming_) return;
    streaming_ = true;
    streamEnds_ = std::chrono::steady_clock::now() + kStreamLifetime;
    Queue(
        "HTTP/1.1 200 OK\r\nServer: rukhost\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n"
        "retry: 2000\n\n");
    Heartbeat();
    // Nothing more is read from the client; a read that ends tells us the client has gone.
    stream_.async_read_some(net::buffer(discard_), [self = Self()](beast::error_code, size_t) { self->Close(); });
  }

  void Heartbeat() {
    heartbeat_.expires_after(kHeartbeat);
    heartbeat_.async_wait([self = Self()](beast::error_code ec) {
      if (ec || self->closed_) return;
      if (std::chrono::steady_clock::now() >= self->streamEnds_) return self->Close();
      self->Queue(": keep-alive\n\n");
      self->Heartbeat();
    });
  }

  void Queue(std::string event) {
    if (closed_ || !streaming_) return;
    if (queue_.size() >= kStreamQueueLimit) return Close();
    queue_.push_back(std::move(event));
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    writing_ = true;
    // A client that stops reading is closed once a write has waited this long.
    Tcp().expires_after(kWriteTimeLimit);
    net::async_write(stream_, net::buffer(queue_.front()), [self = Self()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) return self->Close();
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->WriteNext();
    });
  }

  // At once, over TLS too (no close_notify): for a client gone, too slow, or failing its
  // handshake, and when the server stops.
  void Close() {
    if (closed_) return;
    closed_ = true;
    heartbeat_.cancel();
    beast::error_code ignored;
    Tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
    Tcp().close();
  }

  Stream stream_;
  net::steady_timer heartbeat_;
  std::optional<std::chrono::steady_clock::time_point> firstHeaderDeadline_;  // TLS: set by the handshake
  std::chrono::steady_clock::time_point requestDeadline_;
  std::chrono::steady_clock::time_point streamEnds_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  bool keepAlive_ = false;
  unsigned version_ = 11;
  bool streaming_ = false;
  bool writing_ = false;
  std::deque<std::string> queue_;
  char discard_[256];
};

bool HttpServer::Impl::EvictLongestWaiting(const std::string& address,
                                           std::vector<std::shared_ptr<Connection>>* held) {
  std::shared_ptr<Connection> oldest;
  for (const auto& weak : live) {
    auto connection = weak.lock();
    if (!connection) continue;
    held->push_back(connection);
    if (connection->closed()) continue;
    if (!address.empty() && connection->address() != address) continue;
    int64_t since = connection->waitingSince();
    // Not one just opened, whose request may be on its way: only one that has kept its slot
    // without a request for a while.
    if (since < 0 || SteadyMs() - since < kEvictableAfterMs) continue;
    if (!oldest || since < oldest->waitingSince()) oldest = connection;
  }
  if (!oldest) return false;
  oldest->CloseSoon();
  return true;
}

void HttpServer::Impl::Left(const std::string& address) {
  --connections;
  std::lock_guard<std::mutex> hold(mutex);
  auto found = perAddress.find(address);
  if (found != perAddress.end() && --found->second == 0) perAddress.erase(found);
}

void HttpServer::Impl::Accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      beast::error_code ignored;
      std::string address = socket.remote_endpoint(ignored).address().to_string();
      bool admitted = true;
      std::vector<std::shared_ptr<Connection>> held;
      {
        std::lock_guard<std::mutex> hold(mutex);
        live.erase(std::remove_if(live.begin(), live.end(), [](const auto& w) { return w.expired(); }),
                   live.end());
        // A client at its share makes room from its own connections; a full server from those
        // of the address that holds the most. The one closed goes at once, so the count is over
        // its limit by at most the newcomers of that moment.
        if (perAddress[address] >= limits.connectionsPerAddress) admitted = EvictLongestWaiting(address, &held);
        if (admitted && connections >= limits.connections) {
          auto largest = std::max_element(perAddress.begin(), perAddress.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
          admitted = EvictLongestWaiting(largest->first, &held) || EvictLongestWaiting("", &held);
        }
        if (admitted) {
          ++connections;
          ++perAddress[address];
        } else if (perAddress[address] == 0) {
          perAddress.erase(address);
        }
      }
      if (!admitted) {
        static const char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: 74\r\n\r\n{\"error\":{\"code\":\"busy\",\"reason\":\"too many connections to "
            "the console\"}}";
        bool plain = true;  // a TLS client is closed unanswered: it would take plain bytes for a broken handshake
#if defined(RUKHOST_TLS)
        plain = tls == nullptr;
#endif
        if (plain) net::write(socket, net::buffer(kBusy, sizeof kBusy - 1), ignored);
        socket.close(ignored);
      } else {
        std::shared_ptr<Connection> connection;
#if defined(RUKHOST_TLS)
        if (tls) connection = std::make_shared<Session<TlsStream>>(*this, address, std::move(socket), *tls);
#endif
        if (!connection) connection = std::make_shared<Session<PlainStream>>(*this, address, std::move(socket));
        {
          std::lock_guard<std::mutex> hold(mutex);
          live.push_back(connection);
        }
        connection->Start();
      }
    }
    Accept();
  });
}

HttpServer::HttpServer() : impl_(new Impl) {}
HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Listen(const std::string& address, uint16_t port, std::string* error) {
  beast::error_code ec;
  net::ip::address ip = net::ip::make_address(address, ec);
  if (ec) {
    *error = "not an IP address: " + address;
    return false;
  }
  tcp::endpoint endpoint(ip, port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  return true;
}

bool HttpTlsBuilt() {
#if defined(RUKHOST_TLS)
  return true;
#else
  return false;
#endif
}

bool HttpServer::UseTls(const HttpTls& tls, std::string* error) {
#if defined(RUKHOST_TLS)
  impl_->tls = MakeServerTlsContext(tls.certificateFile, tls.keyFile, error);
  return impl_->tls != nullptr;
#else
  (void)tls;
  *error = "this build has no TLS";
  return false;
#endif
}

uint16_t HttpServer::port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void HttpServer::Run(const HttpLimits& limits, HttpHandler handler) {
  impl_->limits = limits;
  impl_->handler = std::move(handler);
  impl_->work.emplace(net::make_work_guard(impl_->io));
  net::post(impl_->io, [this] { impl_->Accept(); });
  for (unsigned i = 0; i < (limits.threads > 0 ? limits.threads : 1); ++i)
    impl_->threads.emplace_back([this] { impl_->io.run(); });
}

void HttpServer::Stop() {
  if (impl_->threads.empty()) return;
  net::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  std::vector<std::shared_ptr<Impl::Connection>> held;  // let go once the mutex is
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    for (auto& weak : impl_->live)
      if (auto connection = weak.lock()) {
        connection->CloseSoon();
        held.push_back(std::move(connection));
      }
    impl_->live.clear();
  }
  held.clear();
  impl_->work.reset();
  // Closed connections end their operations at once; a handler still waiting on the driver is
  // given a moment, then the loop is stopped.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (impl_->connections > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
}

bool SplitListenAddress(const std::string& text, std::string* address, uint16_t* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  std::string host = text.substr(0, colon), digits = text.substr(colon + 1);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long n = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + static_cast<unsigned long>(c - '0');
    if (n > 65535) return false;
  }
  beast::error_code ec;
  net::ip::make_address(host, ec);
  if (ec) return false;
  *address = host;
  *port = static_cast<uint16_t>(n);
  return true;
}

bool IsLoopbackDefault(const std::string& address) {
  beast::error_code ec;
  net::ip::address ip = net::ip::make_address(address, ec);
  if (ec) return false;
  return ip == net::ip::make_address("127.0.0.1") || ip == net::ip::make_address("::1");
}

}  // namespace rukhost
