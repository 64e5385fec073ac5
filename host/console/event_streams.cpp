/*
 * Sends events to a list of open streams guarded by one mutex. Closed streams are dropped lazily:
 * Room sweeps them out before it counts, and Publish before it sends.
 */
#include "event_streams.h"

#include <algorithm>

namespace rukhost {

void EventStreams::ForgetClosed() {
  open_.erase(std::remove_if(open_.begin(), open_.end(), [](const Open& s) { return s.stream->closed(); }),
              open_.end());
}

bool EventStreams::Room(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  ForgetClosed();
  size_t fromAddress =
      std::count_if(open_.begin(), open_.end(), [&](const Open& s) { return s.address == address; });
  return open_.size() < kEventStreamsMaximum && fromAddress < kEventStreamsPerAddressMaximum;
}

void EventStreams::Add(std::shared_ptr<EventStream> stream, const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  open_.push_back(Open{std::move(stream), address});
}

void EventStreams::Publish(const std::string& name, const std::string& json) {
  // The blank line ends the event; json must hold no line break, as each further line would need
  // its own data field.
  std::string event = "event: " + name + "\ndata: " + json + "\n\n";
  std::lock_guard<std::mutex> hold(mutex_);
  ForgetClosed();
  for (const Open& s : open_) s.stream->Send(event);
}

void EventStreams::CloseAll() {
  std::lock_guard<std::mutex> hold(mutex_);
  open_.clear();
}

}  // namespace rukhost
