// Where read, write and poll send their requests: the driver in this process through a Session
// (SessionLink, rukhost_session.h), or a running rukhost serve (serve_client.h, --server URL),
// which keeps the card up. The commands print the same lines, tables, JSON and CSV whichever it
// is, and the scan (scan_model.h) runs over either.
#pragma once

#include "gate_model.h"
#include "outcome.h"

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

}  // namespace rukhost
