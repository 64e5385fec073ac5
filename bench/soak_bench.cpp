// Soak on the virtual clock: a million requests (by default) through RukMain, of every gate
// kind, read and written, over the three card variants in turn, while the simulated network's
// faults are switched on and off at random: dropped, late and foreign replies, replies with
// another TNS or without the reply bit, a bad receive length, send permission withheld for a
// time, a silent card (permission withheld for good), a station in program mode, an absent
// station. It reports
//   - the process's resident memory (VmRSS: the driver and the simulator share the process)
//     after the first thousand requests and after the last, per variant and overall;
//   - the longest request of each variant in virtual milliseconds against the bound its tries,
//     timeout and card reopens allow;
//   - a ledger: every write the driver reported done is held by the station (checked at once,
//     and for the last reported write of every gate at the end), and every read reported good
//     returned what the station held at that time; the host's value area is fenced by
//     sentinels that must stay untouched.
// Exit status 0 only when memory stayed within 1 MB, no request passed its bound and the
// ledger has no difference.
//
//   soak_bench [--requests N] [--seed S]
//
// Not a test and not timed: the figures are virtual time, memory and counts. The wall time
// is printed for information only.
#include <sys/resource.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "addressing/addressing.h"
#include "common/context.h"
#include "common/records.h"
#include "network.h"
#include "plant_data_table.h"
#include "resident_memory.h"
#include "sim_bench.h"
#include "station.h"
#include "test_platform.h"

using bench::ResidentKb;

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kGuard = 32;
constexpr size_t kAreaSize = 512;
constexpr int32_t kWordGate = 1;
constexpr uint32_t kTimeoutMs = 3000;  // start-up with timeout 0

// The host's value area with guards on both sides.
struct Area {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kGuard + kAreaSize + kGuard, kSentinel);
  uint8_t* value() { return bytes.data() + kGuard; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != kSentinel || bytes[kGuard + kAreaSize + i] != kSentinel) return false;
    return true;
  }
};

uint16_t WordAt(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void PutWord(uint8_t* p, uint16_t w) {
  p[0] = static_cast<uint8_t>(w & 0xFF);
  p[1] = static_cast<uint8_t>(w >> 8);
}
uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

using Rng = std::mt19937;

int Uniform(Rng& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

float RandomFloat(Rng& rng) {
  return std::ldexp(static_cast<float>(Uniform(rng, -1000000, 1000000)), Uniform(rng, -20, 20));
}

std::string RandomText(Rng& rng, int length) {
  std::string text(static_cast<size_t>(length), ' ');
  for (char& c : text) c = static_cast<char>(Uniform(rng, 0x20, 0x7E));
  return text;
}

// One gate of one kind on one station: how to fill the area for a write, and whether the area
// (after a read) or the station (after a write) agrees with the other.
struct Gate {
  std::string kind;
  std::string address;
  uint8_t node;
  uint16_t file;  // the data table file the gate lives in
  int32_t gateType;
  bool block;    // read and written with the block functions, count chosen per request
  int maxCount;  // for blocks
  GateDefinition definition{};
  // Fills the area with a new value to write; count for blocks.
  std::function<void(Rng&, uint8_t* area, int count)> fill;
  // True when the station holds what the area says (for count elements of a block).
  std::function<bool(const sim::Station&, const uint8_t* area, int count)> agrees;
  // After a read: the station holds what the area says. Differs from agrees only for G
  // strings, whose read gives at most 80 characters.
  std::function<bool(const sim::Station&, const uint8_t* area, int count)> readAgrees;
  // The last write reported done, kept for the closing sweep.
  bool written = false;
  int writtenCount = 0;
  std::vector<uint8_t> writtenValue;
};

std::vector<Gate> GatesFor(uint8_t node, bool plc5, const std::string& prefix, Rng& rng) {
  std::vector<Gate> gates;
  using Fill = std::function<void(Rng&, uint8_t*, int)>;
  using Agrees = std::function<bool(const sim::Station&, const uint8_t*, int)>;
  auto add = [&](const char* kind, const std::string& address, int32_t gateType, bool block, int maxCount,
                 Fill fill, Agrees agrees, Agrees readAgrees = nullptr) {
    Gate g;
    g.kind = kind;
    g.address = address;
    g.node = node;
    // Symbolic: the digits after the type name; fixed-column: columns 4 to 6.
    g.file = static_cast<uint16_t>(
        address[2] == '$'
            ? std::strtoul(address.c_str() + address.find_first_of("0123456789", 3), nullptr, 10)
            : std::strtoul(address.substr(3, 3).c_str(), nullptr, 10));
    g.gateType = gateType;
    g.block = block;
    g.maxCount = maxCount;
    g.fill = std::move(fill);
    g.readAgrees = readAgrees ? std::move(readAgrees) : agrees;
    g.agrees = std::move(agrees);
    gates.push_back(std::move(g));
  };
  for (int i = 0; i < 4; ++i) {
    const auto e = static_cast<uint16_t>(Uniform(rng, 0, 99));
    add(
        "word", prefix + "$N7:" + std::to_string(e), kWordGate, false, 1,
        [](Rng& r, uint8_t* a, int) { PutWord(a + 2, static_cast<uint16_t>(Uniform(r, 0, 0xFFFF))); },
        [e](const sim::Station& s, const uint8_t* a, int) { return s.Word(7, e) == WordAt(a + 2); });
    const int bit = Uniform(rng, 0, 15);
    const auto be = static_cast<uint16_t>(Uniform(rng, 100, 119));
    add(
        "bit", prefix + "$N7:" + std::to_string(be) + "/" + std::to_string(bit), kGateBit, false, 1,
        [](Rng& r, uint8_t* a, int) {
          PutWord(a + 2, Uniform(r, 0, 1) ? static_cast<uint16_t>(Uniform(r, 1, 0xFFFF)) : 0);
        },
        [be, bit](const sim::Station& s, const uint8_t* a, int) {
          return s.Bit(7, be, 0, bit) == (WordAt(a + 2) != 0);
        },
        [be, bit](const sim::Station& s, const uint8_t* a, int) {
          return WordAt(a + 2) == (s.Bit(7, be, 0, bit) ? 1 : 0);
        });
    const auto fe = static_cast<uint16_t>(Uniform(rng, 0, 39));
    add(
        "float", prefix + "$F8:" + std::to_string(fe), kGateFloat, false, 1,
        [](Rng& r, uint8_t* a, int) {
          float f = RandomFloat(r);
          std::memcpy(a, &f, 4);
        },
        [fe](const sim::Station& s, const uint8_t* a, int) {
          uint32_t bits;
          std::memcpy(&bits, a, 4);
          return FloatBits(s.Float(8, fe)) == bits;
        });
    const auto te = static_cast<uint16_t>(Uniform(rng, 0, 7));
    add(
        "timer-acc", prefix + "$T4:" + std::to_string(te) + ".ACC", kWordGate, false, 1,
        [](Rng& r, uint8_t* a, int) { PutWord(a + 2, static_cast<uint16_t>(Uniform(r, 0, 0x7FFF))); },
        [te](const sim::Station& s, const uint8_t* a, int) { return s.Word(4, te, 2) == WordAt(a + 2); });
    const auto ce = static_cast<uint16_t>(Uniform(rng, 0, 7));
    add(
        "counter-dn", prefix + "$C5:" + std::to_string(ce) + ".DN", kGateBit, false, 1,
        [](Rng& r, uint8_t* a, int) { PutWord(a + 2, static_cast<uint16_t>(Uniform(r, 0, 1))); },
        [ce](const sim::Station& s, const uint8_t* a, int) {
          return s.Bit(5, ce, 0, 13) == (WordAt(a + 2) != 0);
        },
        [ce](const sim::Station& s, const uint8_t* a, int) {
          return WordAt(a + 2) == (s.Bit(5, ce, 0, 13) ? 1 : 0);
        });
  }
  for (uint16_t se = 0; se < 4; ++se) {
    add(
        "string", prefix + "$ST9:" + std::to_string(se), kGateString, false, 1,
        [](Rng& r, uint8_t* a, int) {
          std::string t = RandomText(r, Uniform(r, 0, 82));
          std::memcpy(a, t.c_str(), t.size() + 1);
        },
        [se](const sim::Station& s, const uint8_t* a, int) {
          return s.String(9, se) == reinterpret_cast<const char*>(a);
        },
        [se](const sim::Station& s, const uint8_t* a, int) {
          return s.String(9, se).substr(0, 80) == reinterpret_cast<const char*>(a);
        });
  }
  // Strings in integer file 11: X keeps the first character in a word's low byte, Y in its
  // high byte; 8 characters from element 2, 10 or 20.
  for (int swapped = 0; swapped < 2; ++swapped) {
    for (uint16_t e : {2, 10, 20}) {
      const int length = 8;
      auto agrees = [e, swapped](const sim::Station& s, const uint8_t* a, bool textUpToNul) {
        bool ended = false;
        for (int i = 0; i < length; ++i) {
          uint8_t want = a[i];
          if (textUpToNul) {  // a write sends the text up to its NUL, then zeros
            if (want == 0) ended = true;
            if (ended) want = 0;
          }
          const uint16_t word = s.Word(11, static_cast<uint16_t>(e + i / 2));
          const bool low = (i % 2 == 0) != (swapped != 0);
          const auto held = static_cast<uint8_t>(low ? word & 0xFF : word >> 8);
          if (held != want) return false;
        }
        return true;
      };
      add(
          swapped ? "y-string" : "x-string",
          prefix + (swapped ? "$Y11:" : "$X11:") + std::to_string(e) + "," + std::to_string(length),
          kGateString, false, 1,
          [](Rng& r, uint8_t* a, int) {
            std::string t = RandomText(r, Uniform(r, 0, length));
            std::memcpy(a, t.c_str(), t.size() + 1);
          },
          [agrees](const sim::Station& s, const uint8_t* a, int) { return agrees(s, a, true); },
          [agrees](const sim::Station& s, const uint8_t* a, int) { return agrees(s, a, false); });
    }
  }
  // Blocks, in the fixed-column form: integers from N7:40 on, floats from F8:40 on.
  char fixed[16];
  std::snprintf(fixed, sizeof fixed, "%sN007040", prefix.c_str());
  add(
      "word-block", fixed, kWordGate, true, 40,
      [](Rng& r, uint8_t* a, int count) {
        for (int i = 0; i < count; ++i) PutWord(a + 2 * i, static_cast<uint16_t>(Uniform(r, 0, 0xFFFF)));
      },
      [](const sim::Station& s, const uint8_t* a, int count) {
        for (int i = 0; i < count; ++i)
          if (s.Word(7, static_cast<uint16_t>(40 + i)) != WordAt(a + 2 * i)) return false;
        return true;
      });
  std::snprintf(fixed, sizeof fixed, "%sF008040", prefix.c_str());
  add(
      "float-block", fixed, kGateFloat, true, 20,
      [](Rng& r, uint8_t* a, int count) {
        for (int i = 0; i < count; ++i) {
          float f = RandomFloat(r);
          std::memcpy(a + 4 * i, &f, 4);
        }
      },
      [](const sim::Station& s, const uint8_t* a, int count) {
        for (int i = 0; i < count; ++i) {
          uint32_t bits;
          std::memcpy(&bits, a + 4 * i, 4);
          if (FloatBits(s.Float(8, static_cast<uint16_t>(40 + i))) != bits) return false;
        }
        return true;
      });
  (void)plc5;
  return gates;
}

// The network faults, each switched on for a while and then off again.
std::string RandomFault(Rng& rng, const std::vector<uint8_t>& nodes) {
  const std::string node =
      std::to_string(nodes[static_cast<size_t>(Uniform(rng, 0, static_cast<int>(nodes.size()) - 1))]);
  switch (Uniform(rng, 0, 10)) {
    case 0:
      return "reply-dropped=" + std::to_string(Uniform(rng, 1, 3));
    case 1: {
      const int delays[] = {200, 2900, 3500, 7000};
      return "reply-delayed-ms=" + std::to_string(delays[Uniform(rng, 0, 3)]);
    }
    case 2:
      return "foreign-message-first=" + std::to_string(Uniform(rng, 1, 5));
    case 3:
      return "other-tns-first=" + std::to_string(Uniform(rng, 1, 3));
    case 4:
      return "command-bit-clear-first=" + std::to_string(Uniform(rng, 1, 2));
    case 5:
      return Uniform(rng, 0, 1) ? "receive-length-first=300" : "receive-length-first=-7";
    case 6: {
      const int withheld[] = {500, 2500, 3500, 9500};
      return "permission-withheld-ms=" + std::to_string(withheld[Uniform(rng, 0, 3)]);
    }
    case 7:
      return "permission-withheld=1";  // a silent card
    case 8:
      return "program-mode=" + node;
    case 9:
      return "station-absent=" + node;
    default:
      return "permission-withheld-starts=1";
  }
}

struct Figures {
  long rssAfterFirstThousandKb = -1;
  long rssAtEndKb = -1;
  uint64_t requests = 0, good = 0, failed = 0;
  uint64_t ledgerDifferences = 0, fenceBreaks = 0;
  uint64_t faultSwitches = 0;
  uint32_t longestMs = 0;
  std::string longestWhat;
  uint64_t boundBreaks = 0;
  uint32_t boundMs = 0;
  uint32_t openMs = 0;
  int staleWindowAccesses = 0;
  std::map<std::string, uint64_t> goodByKind;
};

Figures RunVariant(sim::Variant variant, int tries, uint64_t requests, Rng& rng, Figures* overall) {
  Figures f;
  sim::Network network;
  std::vector<uint8_t> nodes;
  std::vector<std::pair<uint8_t, bool>> stations;  // node, PLC-5
  if (variant == sim::Variant::kKtxDh485)
    stations = {{2, false}, {3, false}};
  else
    stations = {{1, true}, {2, false}};
  for (const auto& st : stations) {
    AddPlantDataTable(network.AddStation(st.first, st.second ? sim::Family::kPlc5 : sim::Family::kSlc500));
    nodes.push_back(st.first);
  }
  BenchConfig config = BenchConfig::For(variant);
  config.tries = tries;
  config.plcs = {{1, kPlc5}, {2, kPlcSlc500}};
  SimBench bench(config, &network);
  const uint32_t before = testplatform::Now();
  if (bench.StartInstance() != 0) {
    std::fprintf(stderr, "soak: start-up failed\n");
    std::exit(2);
  }
  f.openMs = testplatform::Now() - before;

  std::vector<Gate> gates;
  for (const auto& st : stations) {
    char prefix[4];
    std::snprintf(prefix, sizeof prefix, variant == sim::Variant::kKtxDh485 ? "%02u" : "%02o", st.first);
    for (Gate& g : GatesFor(st.first, st.second, prefix, rng)) gates.push_back(std::move(g));
  }
  for (Gate& g : gates) {
    ParseRecord record{g.address.c_str(), 0, g.gateType, 0, {}};
    if (bench.Call(kFnParse, &record) != 0) {
      std::fprintf(stderr, "soak: %s refused by the parse\n", g.address.c_str());
      std::exit(2);
    }
    g.definition = record.gate;
  }

  // The longest a request may take. The faults stay as they are for the length of a request,
  // so at most one send of it waits for permission long: tries waits of the timeout and one
  // 10 ms poll, with a card reopen between two (after that the card is either closed, and
  // every later transaction of the request returns at once, or granting again). Every other
  // transaction ends at its reply wait (the timeout and a poll, 100 ms allowed for its send
  // and the link) or after its refusals (each a 100 ms pause, 100 ms allowed for the round
  // trip). A read runs up to tries transactions, a write two with a 10 ms pause between, and
  // status reporting may reopen the card once.
  const uint32_t wait = kTimeoutMs + 10;
  const uint32_t open = f.openMs;
  const auto t = static_cast<uint32_t>(tries);
  const uint32_t longSend = t * wait + (t - 1) * open;
  const uint32_t refusals = t * (100 + 100);
  const uint32_t readBound = longSend + t * (wait + 100) + refusals + open;
  const uint32_t writeBound = longSend + 2 * (wait + 100) + 10 + refusals + open;
  f.boundMs = readBound > writeBound ? readBound : writeBound;

  bench.log().Clear();
  bool faultOn = false;
  std::map<std::pair<uint8_t, uint16_t>, size_t> lastWriter;  // (node, file): the gate written last
  for (uint64_t n = 0; n < requests; ++n) {
    // Faults on and off at random: about one request in 40 switches.
    if (Uniform(rng, 0, 39) == 0) {
      ++f.faultSwitches;
      if (faultOn && Uniform(rng, 0, 1) == 0) {
        network.ClearFaults();
        faultOn = false;
      } else {
        std::string error;
        if (!network.SetKnob(RandomFault(rng, nodes), &error)) {
          std::fprintf(stderr, "soak: %s\n", error.c_str());
          std::exit(2);
        }
        faultOn = true;
      }
    }

    const auto index = static_cast<size_t>(Uniform(rng, 0, static_cast<int>(gates.size()) - 1));
    Gate& g = gates[index];
    const bool write = Uniform(rng, 0, 1) == 1;
    const int count = g.block ? Uniform(rng, 1, g.maxCount) : 1;
    Area area;
    if (write) {
      g.fill(rng, area.value(), count);
      lastWriter[{g.node, g.file}] = index;
    }
    TransferRecord transfer{};
    transfer.addressText = g.address.c_str();
    transfer.gate = g.definition;
    transfer.count = count;
    transfer.value = area.value();
    const int32_t function =
        g.block ? (write ? kFnWriteBlock : kFnReadBlock) : (write ? kFnWriteGate : kFnReadGate);

    const uint32_t start = testplatform::Now();
    const int32_t result = bench.Call(function, &transfer);
    const uint32_t elapsed = testplatform::Now() - start;

    ++f.requests;
    if (elapsed > f.longestMs) {
      f.longestMs = elapsed;
      f.longestWhat = std::string(write ? "write " : "read ") + g.address;
    }
    if (elapsed > (write ? writeBound : readBound)) ++f.boundBreaks;
    if (!area.GuardsIntact()) ++f.fenceBreaks;
    const sim::Station& station = *network.StationAt(g.node);
    if (result == 0) {
      ++f.good;
      ++f.goodByKind[g.kind];
      const bool agrees =
          write ? g.agrees(station, area.value(), count) : g.readAgrees(station, area.value(), count);
      if (!agrees) {
        ++f.ledgerDifferences;
        if (f.ledgerDifferences <= 5)
          std::fprintf(stderr, "soak: ledger difference: %s %s (count %d)\n", write ? "write" : "read",
                       g.address.c_str(), count);
      }
      if (write) {
        g.written = true;
        g.writtenCount = count;
        g.writtenValue.assign(area.value(), area.value() + kAreaSize);
      }
    } else {
      ++f.failed;
      // A write reported failed may or may not have reached the station (its reply may be
      // the part that was lost): the gate's last reported write no longer has to be there.
      if (write) g.written = false;
    }

    // The bench's own records of this request (log lines, sleeps, commands) are dropped, so
    // that only the driver and the simulator could make the memory grow.
    bench.log().Clear();
    bench.ClearSleeps();
    testplatform::ResetClock(testplatform::Now());
    network.ClearCommands();

    if (f.requests == 1000) f.rssAfterFirstThousandKb = ResidentKb();
    if (overall->requests + f.requests == 1000) overall->rssAfterFirstThousandKb = ResidentKb();
  }
  // Closing sweep: in each file, the gate written last, when that write was reported done,
  // still holds it (nothing but the driver writes the stations).
  for (const auto& last : lastWriter) {
    const Gate& g = gates[last.second];
    if (g.written && !g.agrees(*network.StationAt(g.node), g.writtenValue.data(), g.writtenCount)) {
      ++f.ledgerDifferences;
      std::fprintf(stderr, "soak: ledger difference at the end: %s\n", g.address.c_str());
    }
  }
  f.staleWindowAccesses = testplatform::StaleWindowAccesses();
  f.rssAtEndKb = ResidentKb();
  bench.Disconnect();
  // The driver keeps its client name and string definitions for the life of the instance; the
  // host's context ends with the bench.
  FreeStringDefinitions(bench.context().stringDefinitions);
  std::free(bench.context().clientName);
  return f;
}

const char* Name(sim::Variant v) {
  switch (v) {
    case sim::Variant::kKt:
      return "KT (DH+)";
    case sim::Variant::kKtxDhPlus:
      return "KTX DH+";
    case sim::Variant::kKtxDh485:
      return "KTX DH-485";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t requests = 1000000;
  uint32_t seed = 20261218;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--requests") == 0)
      requests = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--seed") == 0)
      seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    else {
      std::fprintf(stderr, "usage: soak_bench [--requests N] [--seed S]\n");
      return 2;
    }
  }
  Rng rng(seed);
  const auto wallStart = std::chrono::steady_clock::now();
  Figures overall;
  const struct {
    sim::Variant variant;
    int tries;
  } runs[] = {{sim::Variant::kKt, 3}, {sim::Variant::kKtxDhPlus, 4}, {sim::Variant::kKtxDh485, 5}};
  bool ok = true;
  std::printf("soak: %" PRIu64 " requests over three card variants, seed %u, timeout %u ms\n", requests, seed,
              kTimeoutMs);
  std::printf("%-11s %5s %9s %9s %8s %8s %10s %10s %9s %9s %6s %6s\n", "variant", "tries", "requests", "good",
              "failed", "switches", "longest ms", "bound ms", "rss@1k kB", "rss@end", "ledger", "fence");
  for (size_t r = 0; r < 3; ++r) {
    const uint64_t share = requests / 3 + (r < requests % 3 ? 1 : 0);
    Figures f = RunVariant(runs[r].variant, runs[r].tries, share, rng, &overall);
    std::printf("%-11s %5d %9" PRIu64 " %9" PRIu64 " %8" PRIu64 " %8" PRIu64 " %10u %10u %9ld %9ld %6" PRIu64
                " %6" PRIu64 "\n",
                Name(runs[r].variant), runs[r].tries, f.requests, f.good, f.failed, f.faultSwitches,
                f.longestMs, f.boundMs, f.rssAfterFirstThousandKb, f.rssAtEndKb, f.ledgerDifferences,
                f.fenceBreaks);
    std::printf("            longest: %s; card open %u ms; good requests by kind:", f.longestWhat.c_str(),
                f.openMs);
    for (const auto& k : f.goodByKind) std::printf(" %s %" PRIu64, k.first.c_str(), k.second);
    std::printf("\n");
    std::fflush(stdout);
    if (f.boundBreaks != 0 || f.ledgerDifferences != 0 || f.fenceBreaks != 0 || f.staleWindowAccesses != 0)
      ok = false;
    if (f.boundBreaks != 0) std::printf("            %" PRIu64 " requests past their bound\n", f.boundBreaks);
    if (f.staleWindowAccesses != 0)
      std::printf("            %d accesses through an unmapped window\n", f.staleWindowAccesses);
    overall.requests += f.requests;
    overall.good += f.good;
    overall.ledgerDifferences += f.ledgerDifferences;
    overall.boundBreaks += f.boundBreaks;
    overall.fenceBreaks += f.fenceBreaks;
    overall.rssAtEndKb = f.rssAtEndKb;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const long growthKb = overall.rssAtEndKb - overall.rssAfterFirstThousandKb;
  std::printf("overall: %" PRIu64 " requests, %" PRIu64
              " good; resident memory %ld kB after the first thousand, "
              "%ld kB after the last (%+ld kB), peak %ld kB; %" PRIu64
              " past their bound; ledger differences %" PRIu64 "; fence breaks %" PRIu64 "\n",
              overall.requests, overall.good, overall.rssAfterFirstThousandKb, overall.rssAtEndKb, growthKb,
              usage.ru_maxrss, overall.boundBreaks, overall.ledgerDifferences, overall.fenceBreaks);
  std::printf("wall time %.1f s (for information; the figures above are virtual time and counts)\n", wall);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in quarantine: resident memory grows by design there.
  std::printf("memory not judged under AddressSanitizer (its quarantine holds freed blocks)\n");
#else
  if (growthKb > 1024) ok = false;
#endif
  std::printf("%s\n", ok ? "soak: PASS" : "soak: FAIL");
  return ok ? 0 : 1;
}
