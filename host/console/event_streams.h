// The open event streams (GET /api/events): bounded in number overall and per client address,
// so that nobody can hold them all; each event is sent to every open stream.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serve_http.h"

namespace rukhost {

constexpr size_t kEventStreamsMaximum = 16;           // open at once
constexpr size_t kEventStreamsPerAddressMaximum = 4;  // from one client address

class EventStreams {
 public:
  // Whether another stream from the address fits.
  bool Room(const std::string& address);
  void Add(std::shared_ptr<EventStream> stream, const std::string& address);
  // "event: NAME\ndata: JSON\n\n" to every open stream.
  void Publish(const std::string& name, const std::string& json);
  void CloseAll();

 private:
  void ForgetClosed();  // with mutex_ held

  struct Open {
    std::shared_ptr<EventStream> stream;
    std::string address;
  };
  std::mutex mutex_;
  std::vector<Open> open_;
};

}  // namespace rukhost
