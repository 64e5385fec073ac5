// Where read, write and poll send their requests: the driver in this process through a Session,
// or a running rukhost serve (serve_client.h, --server URL), which keeps the card up. The
// commands print the same lines, tables, JSON and CSV whichever it is.
#pragma once

#include "outcome.h"
#include "rukhost_session.h"

namespace rukhost {

class GateLink {
 public:
  virtual ~GateLink() = default;
  // Parse (or block check for a block): fills the gate's kind and definition.
  virtual Outcome Prepare(Gate& gate) = 0;
  virtual Outcome Read(const Gate& gate, Value* value) = 0;
  virtual Outcome Write(const Gate& gate, const Value& value) = 0;
  virtual bool dh485() const = 0;
};

class SessionLink : public GateLink {
 public:
  explicit SessionLink(Session& session) : session_(session) {}
  Outcome Prepare(Gate& gate) override { return session_.ParseOutcome(gate); }
  Outcome Read(const Gate& gate, Value* value) override { return session_.ReadOutcome(gate, value); }
  Outcome Write(const Gate& gate, const Value& value) override { return session_.WriteOutcome(gate, value); }
  bool dh485() const override { return session_.configuration().dh485; }

 private:
  Session& session_;
};

}  // namespace rukhost
