// The console's HTTP transport on Boost.Beast: one strand per connection on a small pool of
// threads, every read bounded in size and time, answers written as the handler gives them
// (from whichever thread), and event streams written in order with a bounded queue.
#include "serve_http.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace rukhost {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr size_t kStreamQueueLimit = 2000;  // events a slow client may fall behind before it is dropped
constexpr auto kWriteTimeLimit = std::chrono::seconds(30);
constexpr auto kHeartbeat = std::chrono::seconds(15);
constexpr const char* kServerName = "rukhost";

// Returns 0 to 15 for a hex digit in either case, so 'b' gives 11, and -1 for anything else, which
// PercentDecode takes as "not an escape".
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "%2F" into 2 * 16 + 15 = 47, a slash. A broken or cut-off escape such as "%zz" or a final
// "%4" is copied as it stands, so decoding never fails.
std::string PercentDecode(const std::string& text, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (plusIsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

// Splits at '&' and '=' before decoding, so an escaped "%26" inside a value doesn't start a new
// pair. "a=1&b&a=2" gives a = "2" and an empty b: the last of a repeated name wins, and a name
// without '=' is kept.
std::map<std::string, std::string> ParseQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string name = PercentDecode(pair.substr(0, eq), true);
      std::string value = eq == std::string::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
      out[name] = value;
    }
    // After the last pair this is size() + 1, which ends the loop.
    start = end + 1;
  }
  return out;
}

}  // namespace

// State shared by the pool's threads. Run sets limits and handler before any thread starts and
// they are only read afterwards; connections is atomic, and live is touched only under mutex. live
// holds weak pointers, so it lets Stop reach the open connections without keeping them alive.
struct HttpServer::Impl {
  class Connection;

  net::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  HttpLimits limits;
  HttpHandler handler;
  std::atomic<unsigned> connections{0};
  std::mutex mutex;  // guards live
  std::vector<std::weak_ptr<Connection>> live;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;

  void Accept();
};

// One client socket, alternating between Read and Write until it closes or becomes an event
// stream. The private methods run on the socket's strand, so their state needs no lock; the public
// ones post to that strand. Each pending operation holds a shared_ptr to the connection, and while
// a handler works on an answer the Exchange holds it. When the last holder goes, the connection is
// destroyed.
class HttpServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Impl& server)
      : stream_(std::move(socket)), server_(server), heartbeat_(stream_.get_executor()) {}
  // Accept counts the connection before constructing it, and the count drops only here, so Stop
  // can wait for zero. The server must outlive the connection.
  ~Connection() { --server_.connections; }

  void Start() {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Connection::Read, shared_from_this()));
  }

  // From any thread.
  void Reply(HttpResponse response) {
    // Posted rather than run in place, so a handler that answers before returning doesn't enter
    // Write from inside OnRead.
    net::post(stream_.get_executor(), [self = shared_from_this(), response = std::move(response)]() mutable {
      self->Write(std::move(response));
    });
  }
  void BeginStream() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->StartStreaming(); });
  }
  void Push(std::string event) {
    net::post(stream_.get_executor(), [self = shared_from_this(), event = std::move(event)]() mutable {
      self->Queue(std::move(event));
    });
  }
  void CloseSoon() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }
  bool closed() const { return closed_; }

 private:
  void Read() {
    if (closed_) return;
    // A parser takes a single message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(server_.limits.maximumBody);
    parser_->header_limit(static_cast<uint32_t>(server_.limits.maximumHeader));
    // One deadline covers both the wait for a request and the reception of all of it.
    stream_.expires_after(std::chrono::seconds(server_.limits.idleSeconds));
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Connection::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, size_t) {
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      // The rest of the oversized request is still unread and would be parsed as the next one, so
      // the connection must end after this answer.
      keepAlive_ = false;
      return Write(TooLarge());
    }
    if (ec == http::error::end_of_stream || ec) return Close();
    const auto& message = parser_->get();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    size_t question = request.target.find('?');
    // The target is cut at the first '?' before decoding, so "%3F" stays part of the path:
    // "/a%3Fb?x=1" gives path "/a?b" and x = "1". A '+' in the path stays a plus.
    request.path = PercentDecode(request.target.substr(0, question), false);
    if (question != std::string::npos) request.query = ParseQuery(request.target.substr(question + 1));
    for (const auto& field : message) {
      std::string name(field.name_string());
      // HTTP field names ignore case, so handlers look them up in lower case. When a field is
      // repeated, the last value stays.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = std::string(field.value());
    }
    request.body = message.body();
    keepAlive_ = message.keep_alive();
    version_ = message.version();
    // Lifts the read deadline, which would otherwise also end the open-ended read that
    // StartStreaming begins.
    stream_.expires_never();
    server_.handler(request, std::make_shared<Exchange>(shared_from_this()));
  }

  static HttpResponse TooLarge() {
    HttpResponse response;
    response.status = 413;
    response.body =
        "{\"error\":{\"code\":\"too_large\",\"reason\":\"the request is larger than this server takes\"}}";
    return response;
  }

  void Write(HttpResponse response) {
    if (closed_) return;
    // The response is a member because async_write refers to it until the write completes.
    response_ = {};
    response_.version(version_);
    response_.result(static_cast<http::status>(response.status));
    response_.set(http::field::server, kServerName);
    response_.set(http::field::content_type, response.contentType);
    response_.set(http::field::cache_control, "no-store");
    response_.set("X-Content-Type-Options", "nosniff");
    // Set after the defaults, so a handler's own header, such as another Cache-Control, replaces
    // them.
    for (const auto& header : response.headers) response_.set(header.first, header.second);
    response_.body() = std::move(response.body);
    response_.keep_alive(keepAlive_);
    // Derives Content-Length from the body, so the body must be in place first.
    response_.prepare_payload();
    stream_.expires_after(kWriteTimeLimit);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || !self->keepAlive_) return self->Close();
      // The next request is read only once this answer is written, so answers leave in request
      // order.
      self->Read();
    });
  }

  void StartStreaming() {
    if (closed_ || streaming_) return;
    // Must come before the first Queue, which drops everything while this is false. The response
    // head goes through the same queue and therefore precedes every event.
    streaming_ = true;
    Queue(
        "HTTP/1.1 200 OK\r\nServer: rukhost\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\nretry: 2000\n\n");
    Heartbeat();
    // Nothing more is read from the client; a read that ends tells us the client has gone.
    stream_.async_read_some(net::buffer(discard_),
                            [self = shared_from_this()](beast::error_code, size_t) { self->Close(); });
  }

  void Heartbeat() {
    // The line sent starts with a colon, which event-stream clients ignore as a comment.
    // Cancelling the timer in Close ends this chain at once; otherwise the pending wait would hold
    // the connection for up to 15 seconds.
    heartbeat_.expires_after(kHeartbeat);
    heartbeat_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      self->Queue(": keep-alive\n\n");
      self->Heartbeat();
    });
  }

  void Queue(std::string event) {
    if (closed_ || !streaming_) return;
    // The count includes the event being written. A client too far behind is disconnected rather
    // than sent a stream with events missing.
    if (queue_.size() >= kStreamQueueLimit) return Close();
    queue_.push_back(std::move(event));
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    writing_ = true;
    // The front string stays in the queue until its write ends, since the buffer points into it;
    // push_back on a deque leaves it in place. Writing to the socket beneath the stream sets no
    // deadline, so the queue limit is what bounds a stalled client.
    net::async_write(stream_.socket(), net::buffer(queue_.front()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->writing_ = false;
                       if (ec) return self->Close();
                       self->queue_.pop_front();
                       if (!self->queue_.empty()) self->WriteNext();
                     });
  }

  void Close() {
    if (closed_) return;
    // Set first, so the failing operations that call Close again return at once.
    closed_ = true;
    heartbeat_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // One request's answer; as an event stream it lives as long as whoever holds the stream.
  class Exchange : public HttpExchange, public EventStream, public std::enable_shared_from_this<Exchange> {
   public:
    explicit Exchange(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    void Reply(HttpResponse response) override {
      // The first Reply or Stream wins, from whichever thread; a later Reply is ignored and a
      // later Stream returns null.
      if (answered_.exchange(true)) return;
      connection_->Reply(std::move(response));
    }
    std::shared_ptr<EventStream> Stream() override {
      if (answered_.exchange(true)) return nullptr;
      connection_->BeginStream();
      // BeginStream is already posted at this point, so events sent through the returned stream
      // reach the strand after it.
      return shared_from_this();
    }
    void Send(const std::string& event) override { connection_->Push(event); }
    bool closed() const override { return connection_->closed(); }

   private:
    std::shared_ptr<Connection> connection_;
    std::atomic<bool> answered_{false};
  };

  beast::tcp_stream stream_;
  Impl& server_;
  net::steady_timer heartbeat_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  bool keepAlive_ = false;
  unsigned version_ = 11;
  bool streaming_ = false;
  bool writing_ = false;
  std::deque<std::string> queue_;
  char discard_[256];
  std::atomic<bool> closed_{false};
};

void HttpServer::Impl::Accept() {
  // The new socket gets its own strand, which every operation of its connection then uses. Errors
  // other than the acceptor's closing don't end the loop.
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      if (connections >= limits.connections) {
        static const char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: 74\r\n\r\n{\"error\":{\"code\":\"busy\",\"reason\":\"too many connections to "
            "the console\"}}";
        beast::error_code ignored;
        net::write(socket, net::buffer(kBusy, sizeof kBusy - 1), ignored);
        socket.close(ignored);
      } else {
        ++connections;
        auto connection = std::make_shared<Connection>(std::move(socket), *this);
        {
          std::lock_guard<std::mutex> hold(mutex);
          // Without this sweep the list would gain an entry for each connection ever accepted.
          live.erase(std::remove_if(live.begin(), live.end(), [](const auto& w) { return w.expired(); }),
                     live.end());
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

// Binds before any thread exists, so a failure goes straight back to the caller. Each step runs
// only if the one before succeeded, and the first error is reported.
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

// Asks the socket itself, so after listening on port 0 it gives the port the system chose. It
// returns 0 if there is no open socket.
uint16_t HttpServer::port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void HttpServer::Run(const HttpLimits& limits, HttpHandler handler) {
  impl_->limits = limits;
  impl_->handler = std::move(handler);
  // Keeps io.run() from returning when no operation is pending, until Stop releases it.
  impl_->work.emplace(net::make_work_guard(impl_->io));
  net::post(impl_->io, [this] { impl_->Accept(); });
  for (unsigned i = 0; i < (limits.threads > 0 ? limits.threads : 1); ++i)
    impl_->threads.emplace_back([this] { impl_->io.run(); });
}

void HttpServer::Stop() {
  // Makes a second call do nothing, as when the destructor follows an explicit Stop. Stop joins
  // the pool's threads, so it must not be called from one of them.
  if (impl_->threads.empty()) return;
  net::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    for (auto& weak : impl_->live)
      if (auto connection = weak.lock()) connection->CloseSoon();
    impl_->live.clear();
  }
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
  // The last colon separates the port, so "[::1]:8470" gives "::1" and 8470. A host name such as
  // "localhost" is refused below, because only IP addresses parse. The outputs are written only on
  // success.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  std::string host = text.substr(0, colon), digits = text.substr(colon + 1);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long n = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + static_cast<unsigned long>(c - '0');
    // Checked at each digit, so a long run of digits can't overflow n.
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
