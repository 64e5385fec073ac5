// The scan's gate list as the console changes it (see serve_gate_list.h).
#include "serve_gate_list.h"

#include <algorithm>

namespace rukhost {
namespace {

// Checks and applies changes to a list of scan gates, giving a code and a reason for each refusal.
// Changes that name a place go through StillThere before they index the list, and gates coming in
// are compared with those present by the data they read, not by their text. A refused AddGates may
// leave some gates appended, so the caller must drop the list it passed.
std::string Place(size_t index) { return "gate " + std::to_string(index); }

ScanGate Unread(const NewGate& gate) {
  ScanGate scan;
  scan.entry.gate = gate.gate;
  scan.entry.label = gate.label.empty() ? gate.gate.address : gate.label;
  return scan;
}

// Whether gate reads data that a gate of scan other than the one at skip reads already.
bool Duplicate(const std::vector<ScanGate>& scan, const Gate& gate, size_t skip, Refusal* refused) {
  // The place at skip is left out so that an edited gate does not clash with itself; passing
  // scan.size() leaves none out.
  for (size_t i = 0; i < scan.size(); ++i) {
    if (i == skip || !SameData(scan[i].entry.gate, gate)) continue;
    *refused = {"duplicate_gate", gate.address + " reads the same data as " + Place(i) + " (" +
                                      scan[i].entry.gate.address + "), which the scan has already"};
    return true;
  }
  return false;
}

// Places shift under a client: if gate 0 of A, B, C is removed, a request for gate 1 that was B
// finds C and is refused. The address is compared as text, and the range is tested first because
// the second test indexes the list.
bool StillThere(const std::vector<ScanGate>& scan, size_t index, const std::string& was, Refusal* refused) {
  if (index >= scan.size()) {
    *refused = {"no_such_gate",
                "the scan has " + std::to_string(scan.size()) + " gates: there is no " + Place(index)};
    return false;
  }
  if (scan[index].entry.gate.address != was) {
    *refused = {"gate_changed", Place(index) + " is " + scan[index].entry.gate.address + ", not " + was +
                                    ": the list changed since it was read; read it again"};
    return false;
  }
  return true;
}

}  // namespace

bool SameData(const Gate& a, const Gate& b) {
  const GateDefinition& x = a.definition;
  const GateDefinition& y = b.definition;
  // The type is not compared, so two types of equal width on the same element count as the same
  // data.
  return x.node == y.node && x.fileLetter == y.fileLetter && x.packedAddress == y.packedAddress &&
         x.bit == y.bit && x.dataWidth == y.dataWidth && a.count == b.count;
}

bool AddGates(std::vector<ScanGate>& scan, const std::vector<NewGate>& gates, size_t maximum,
              Refusal* refused) {
  // The whole batch is counted before any gate goes in: with a cap of 1000 and 998 held, 2 more
  // fit and 3 are refused.
  if (scan.size() + gates.size() > maximum) {
    *refused = {"too_many_gates",
                scan.size() >= maximum
                    ? "the scan holds " + std::to_string(scan.size()) + " gates, the most this console takes (--max-gates)"
                    : "the scan would hold " + std::to_string(scan.size() + gates.size()) +
                          " gates; this console takes at most " + std::to_string(maximum) + " (--max-gates)"};
    return false;
  }
  for (const NewGate& gate : gates) {
    if (Duplicate(scan, gate.gate, scan.size(), refused)) return false;
    // Appended before the next gate is checked, so duplicates within the batch are caught too.
    scan.push_back(Unread(gate));
  }
  return true;
}

bool EditGate(std::vector<ScanGate>& scan, size_t index, const std::string& was, const NewGate& replacement,
              Refusal* refused) {
  if (!StillThere(scan, index, was, refused) || Duplicate(scan, replacement.gate, index, refused))
    return false;
  ScanGate& gate = scan[index];
  // Address and type alone do not settle it: another count or width reads other data, and the
  // value held would no longer belong to the gate.
  const bool sameGate = gate.entry.gate.address == replacement.gate.address &&
                        gate.entry.gate.kind == replacement.gate.kind &&
                        SameData(gate.entry.gate, replacement.gate);
  if (sameGate) {
    gate.entry.label = replacement.label.empty() ? replacement.gate.address : replacement.label;
  } else {
    gate = Unread(replacement);
  }
  return true;
}

bool RemoveGate(std::vector<ScanGate>& scan, size_t index, const std::string& was, Refusal* refused) {
  if (!StillThere(scan, index, was, refused)) return false;
  scan.erase(scan.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool MoveGate(std::vector<ScanGate>& scan, size_t index, const std::string& was, size_t to,
              Refusal* refused) {
  if (!StillThere(scan, index, was, refused)) return false;
  if (to >= scan.size()) {
    *refused = {"no_such_gate",
                "the scan has " + std::to_string(scan.size()) + " gates: it cannot move to " + Place(to)};
    return false;
  }
  ScanGate moving = scan[index];
  scan.erase(scan.begin() + static_cast<std::ptrdiff_t>(index));
  // The target is the place in the finished list. Moving B from 1 to 3 in A, B, C, D leaves A, C,
  // D after the erase, then inserts at the end: A, C, D, B.
  scan.insert(scan.begin() + static_cast<std::ptrdiff_t>(to), moving);
  return true;
}

std::string GateFileText(const std::vector<ScanGate>& scan, const std::string& heading,
                         const std::function<AlarmLimits(const Gate&)>& alarmsOf) {
  std::string text = "# " + heading + "\n# ADDRESS TYPE LABEL [ALARMS]\n";
  for (const ScanGate& gate : scan) {
    const Gate& g = gate.entry.gate;
    text += g.address + " " + KindName(g.kind);
    if (gate.entry.label != g.address && !gate.entry.label.empty()) text += " " + gate.entry.label;
    // The hook is tested first because calling an empty std::function throws.
    const std::string alarms = alarmsOf ? AlarmWords(alarmsOf(g)) : std::string();
    if (!alarms.empty()) text += " " + alarms;
    text += "\n";
  }
  return text;
}

}  // namespace rukhost
