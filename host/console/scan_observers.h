// More than one follower of the scan's recorded gates (the MQTT publisher, the history) behind
// the engine's one observer: each is called in the order added.
#pragma once

#include <vector>

#include "serve_engine.h"

namespace rukhost {

class ScanObservers : public ScanObserver {
 public:
  void Add(ScanObserver* observer) {
    if (observer != nullptr) observers_.push_back(observer);
  }
  bool empty() const { return observers_.empty(); }
  void GateRecorded(size_t index, const ScanGate& gate, const StationState& station,
                    const CardState& card) override {
    for (ScanObserver* observer : observers_) observer->GateRecorded(index, gate, station, card);
  }
  void GateTurnedStale(size_t index, const ScanGate& gate) override {
    for (ScanObserver* observer : observers_) observer->GateTurnedStale(index, gate);
  }

 private:
  std::vector<ScanObserver*> observers_;  // set before the scan starts, never changed while it runs
};

}  // namespace rukhost
