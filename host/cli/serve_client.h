// The client side of rukhost serve: read, write and poll with --server URL send their requests to
// a running console over its JSON API instead of bringing the card up themselves.
#pragma once

#include <memory>
#include <string>

#include "gate_link.h"

namespace rukhost {

class ServerLink : public GateLink {
 public:
  ServerLink();
  ~ServerLink() override;
  // url: http://ADDRESS:PORT (a trailing / is allowed); the token, if the console needs one, is
  // taken from the environment variable RUKHOST_TOKEN. Asks the console for its card; false with
  // the reason when it cannot be reached or refuses.
  bool Connect(const std::string& url, std::string* error);

  Outcome Prepare(Gate& gate) override;
  Outcome Read(const Gate& gate, Value* value) override;
  Outcome Write(const Gate& gate, const Value& value) override;
  bool dh485() const override { return dh485_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool dh485_ = false;
};

}  // namespace rukhost
