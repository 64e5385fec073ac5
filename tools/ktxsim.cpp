// ktxsim: one simulated KT or KTX card, served in real time through a shared-memory file, with
// the stations of a plant file on its network. The driver, in another process, maps the same
// file as its card memory (RUKKTX_DEVICE=<file>), at the card's physical address.
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "card_model.h"
#include "card_realtime.h"
#include "card_variants.h"
#include "file_check.h"
#include "firmware.h"
#include "ktxsim_options.h"
#include "link_timing.h"
#include "network.h"
#include "plant.h"
#include "rukktx_version.h"
#include "served_file.h"
#include "station.h"

using namespace ktxsim;

namespace {

// Prints the card's knobs from the kCardKnobs table and the network's from Network::KnobHelp. The
// card table also supplies the command line's knob options, so a knob added to it shows up in both
// places.
void ListFaults() {
  std::printf("card (bring-up) knobs (each also in its older spelling with underscores, self_test_ram):\n");
  for (const CardKnob& knob : kCardKnobs) {
    std::string head = std::string(knob.name) + "=" + knob.value;
    // The description starts in a fixed column. A head of up to 36 characters shares its line, and
    // a longer one gets a line to itself with the description below, padded to the same column.
    if (head.size() > 36)
      std::printf("  %s\n  %-36s %s\n", head.c_str(), "", knob.what);
    else
      std::printf("  %-36s %s\n", head.c_str(), knob.what);
  }
  std::printf(
      "network (messaging) knobs; station-absent and station-silent differ as a real link does:\n"
      "an absent station never acknowledges, so the card's link layer answers local STS 0x02 within\n"
      "milliseconds; a silent one acknowledges and never replies, so the driver waits out its time-out:\n");
  for (const std::string& line : sim::Network::KnobHelp()) std::printf("  %s\n", line.c_str());
}

// The handler does nothing but set this flag, which is all a signal handler can portably do. The
// serving loop in main tests it between steps and leaves by the normal return.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Returns the exit status for a wrong command line, so that main can report and leave in one
// statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "ktxsim: %s\n(ktxsim --help lists the options)\n", problem.c_str());
  return 2;
}

uint32_t NowMs() { return sim::MonotonicMs(); }

// The trace's clock: milliseconds since the simulator started.
uint32_t g_startMs = 0;

// What the configuration and the plant disagree on: the driver would speak the wrong family's
// commands to a station, or wait for one that is not there.
void CompareWithConfiguration(const Options& options, const sim::Plant& plant) {
  // Goes by the configuration's nodes, so a plant station the configuration does not name draws no
  // remark. The findings are only printed: serving goes on with either of them.
  for (const auto& [node, family] : options.configuredFamilies) {
    const char* configured = family == sim::PlantFamily::kPlc5 ? "PLC5" : "SLC500";
    std::string nodeText = sim::PlantNodeText(plant.network, node);
    const sim::PlantStation* station = nullptr;
    for (const sim::PlantStation& s : plant.stations)
      if (s.node == node) station = &s;
    if (station == nullptr) {
      std::printf(
          "ktxsim: note: %s names node %s (%s); the plant has no station there, so the card's link layer "
          "answers its reads with local STS 0x02\n",
          options.configPath.c_str(), nodeText.c_str(), configured);
    } else if (station->family != family) {
      std::printf(
          "ktxsim: warning: %s says node %s is %s, the plant has a%s there: it will refuse the driver's "
          "commands\n",
          options.configPath.c_str(), nodeText.c_str(), configured,
          station->family == sim::PlantFamily::kPlc5 ? " PLC-5" : "n SLC 500");
    }
  }
}

// The simulator's variants are in the card types' order (the configuration reading's 0, 1, 2).
static_assert(static_cast<int>(sim::Variant::kKt) == 0 && static_cast<int>(sim::Variant::kKtxDhPlus) == 1 &&
              static_cast<int>(sim::Variant::kKtxDh485) == 2);
// The cast is right only while the order asserted above holds.
const char* VariantName(sim::Variant v) { return rukhost::CardVariantName(static_cast<int>(v)); }

// A segment counts 16-byte paragraphs. D000 on a KTX card gives 0xD0000, and on a KT card, whose
// window lies 0x300 segments higher, (0xD000 + 0x300) * 16 = 0xD3000. The sum is made in 32 bits
// so that a high segment plus the offset does not wrap at 16.
uint32_t PhysicalAddress(sim::Variant v, uint16_t segment) {
  return (static_cast<uint32_t>(segment) + rukhost::CardVariantOfType(static_cast<int>(v))->segmentOffset) * 16u;
}

const char* ProgramName(sim::CardModel::Program p) {
  // There is no default label, so a compiler that checks enum switches can point out a program
  // added later without a text.
  switch (p) {
    case sim::CardModel::Program::kNone:
      return "held (no program running)";
    case sim::CardModel::Program::kUnknown:
      return "running a program it does not know (it will never answer)";
    case sim::CardModel::Program::kSelfTest:
      return "running a self test";
    case sim::CardModel::Program::kClear:
      return "running the clear program";
    case sim::CardModel::Program::kLoader:
      return "running the card-resident loader";
    case sim::CardModel::Program::kProtocol:
      return "running the protocol firmware";
  }
  // Reached only with a value outside the cases above.
  return "?";
}

// Prints what changed on the card since the last look: the bring-up as the card sees it.
class CardWatcher {
 public:
  // Keeps a reference to the model, not a copy. The watcher must therefore be made after main has
  // put its final model in place, and the model must outlive it.
  CardWatcher(const sim::CardModel& model, int configuredNode, bool dh485)
      : model_(model), configuredNode_(configuredNode), dh485_(dh485) {}

  // Compares the model with what was seen at the previous call and prints the differences. Changes
  // between two calls merge: if the chunk count goes from 1 to 3, only chunk 3 is reported. It has
  // to be called after each step to miss little.
  void Look(uint32_t now) {
    if (model_.program() != program_) {
      program_ = model_.program();
      Say(now, std::string("card ") + ProgramName(program_));
    }
    if (model_.chunksTaken() != chunks_) {
      chunks_ = model_.chunksTaken();
      // A count that falls back to zero is remembered but not printed, so the next load is
      // reported from its first chunk again.
      if (chunks_ > 0) Say(now, "loader took protocol chunk " + std::to_string(chunks_));
    }
    if (model_.starts() != starts_) {
      starts_ = model_.starts();
      // The rate is worked out at the moment of the start, from the variant that is running and
      // the baud code it was started with.
      const std::string rate = sim::LinkTiming::For(model_.runningVariant(), model_.baudCode()).RateText();
      char text[160];
      if (dh485_)
        std::snprintf(text, sizeof text, "card started as node %d at %s (max node %u)", model_.ownNode(),
                      rate.c_str(), model_.linkMaxNode());
      else
        std::snprintf(text, sizeof text, "card started as node %03o at %s", model_.ownNode(), rate.c_str());
      Say(now, text);
      // A negative configured node means that none was given, and then there is nothing to
      // compare.
      if (configuredNode_ >= 0 && configuredNode_ != model_.ownNode()) {
        std::snprintf(text, sizeof text, dh485_ ? "%d" : "%03o", configuredNode_);
        Say(now, std::string("note: ktxsim was told the card's node is ") + text);
      }
    }
  }

  // Lines are timed in seconds from the simulator's start, to the millisecond.
  static void Say(uint32_t now, const std::string& line) {
    // Unsigned subtraction keeps the difference right even if the 32-bit millisecond count wraps
    // between the start and now, which takes about 49.7 days.
    const uint32_t since = now - g_startMs;
    // 12345 ms prints as 12.345, the seconds padded to six places so that the lines align.
    std::printf("[%6u.%03u] %s\n", since / 1000u, since % 1000u, line.c_str());
    // Flushed line by line, since output to a pipe or file is otherwise held back in a buffer and
    // a trace would not be seen as it happens.
    std::fflush(stdout);
  }

 private:
  const sim::CardModel& model_;
  int configuredNode_;
  bool dh485_;
  // Starts at the held state, so a card that has not been touched yet prints nothing on the first
  // look.
  sim::CardModel::Program program_ = sim::CardModel::Program::kNone;
  int chunks_ = 0;
  int starts_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Taken before anything else, because each trace line is timed against it.
  g_startMs = NowMs();
  Options options;
  std::string problem;
  if (!ParseOptions(argc, argv, &options, &problem)) return Usage(problem);
  // Every action but serving ends inside this switch, before a plant file is needed.
  switch (options.action) {
    case Action::kServe:
      break;
    case Action::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    case Action::kVersion:
      std::printf("ktxsim %s\n", rukktx::kVersion);
      return 0;
    case Action::kListFaults:
      ListFaults();
      return 0;
    case Action::kWriteFirmware: {
      std::string error;
      // A firmware set that cannot be written exits with 1, not 2: the command line was right and
      // the work failed.
      if (!sim::WriteFirmwareSet(options.firmwareDir, &error)) {
        std::fprintf(stderr, "ktxsim: %s\n", error.c_str());
        return 1;
      }
      std::printf("ktxsim: stand-in firmware written to %s/KtBin and %s/KtxBin\n",
                  options.firmwareDir.c_str(), options.firmwareDir.c_str());
      return 0;
    }
  }

  std::string text, error;
  // The configuration, judged by the same checker as rukhost check.
  if (!options.configPath.empty() && ReadFile(options.configPath, &text)) {
    std::vector<rukhost::Finding> findings = rukhost::CheckConfiguration(text, options.configPath);
    for (const rukhost::Finding& f : findings) std::printf("ktxsim: %s\n", f.Text().c_str());
    // The findings are printed in any case, but they stop the run only under --check. When
    // serving, a doubtful configuration is reported and then used.
    if (options.check && !rukhost::FilesSayWhatTheySeem(findings))
      return Usage(options.configPath + " is not read as it seems");
    // ReadFile appends to the string, so without this the plant would be parsed with the
    // configuration text in front of it.
    text.clear();
  }
  if (!ReadFile(options.plantPath, &text)) return Usage("cannot read the plant file " + options.plantPath);
  sim::Plant plant;
  if (!sim::ParsePlant(text, options.plantPath, &plant, &error)) {
    std::fprintf(stderr, "ktxsim: %s\n", error.c_str());
    return 2;
  }
  const bool dh485 = options.variant == sim::Variant::kKtxDh485;
  // KT and KTX DH+ cards both need a DH+ plant, so one comparison of the two DH-485 answers covers
  // all three variants.
  if (dh485 != (plant.network == sim::PlantNetwork::kDh485)) {
    std::fprintf(stderr, "ktxsim: %s: the plant is a %s network, the card a %s card\n",
                 options.plantPath.c_str(), plant.network == sim::PlantNetwork::kDh485 ? "DH-485" : "DH+",
                 VariantName(options.variant));
    return 2;
  }

  sim::Network network;
  network.SetLinkInstant(plant.linkInstant);
  for (const sim::PlantStation& plan : plant.stations) {
    sim::Station& station = network.AddStation(
        static_cast<uint8_t>(plan.node),
        plan.family == sim::PlantFamily::kPlc5 ? sim::Family::kPlc5 : sim::Family::kSlc500);
    if (!sim::BuildStation(plan, &station, &error)) {
      // The first four characters of the message are dropped and the plant file's path is printed
      // in their place, so a change to the start of those messages has to be matched here.
      std::fprintf(stderr, "ktxsim: %s:%s\n", options.plantPath.c_str(), error.substr(4).c_str());
      return 2;
    }
  }

  const uint32_t physical = PhysicalAddress(options.variant, options.segment);
  // The file covers physical memory from address 0 to the end of the 4096-byte window, because the
  // driver maps it at the card's physical address. With a KTX card at D000 that is 0xD0000 + 4096
  // = 856064 bytes.
  const size_t size = static_cast<size_t>(physical) + 4096;
  // The model is built over a scratch window first so that the knobs are checked before
  // anything is created.
  std::vector<uint8_t> scratch(4096, 0);
  // The buffer must live as long as this model. With the no-device knob set the model is never
  // replaced and stays on the scratch window until the end.
  auto model = std::make_unique<sim::CardModel>(options.variant, scratch.data());
  for (const std::string& knob : options.knobs) {
    std::string knobName = knob.substr(0, knob.find('='));
    // Network knobs are set here for good, since the same network serves later. Card knobs go to a
    // model that may be thrown away, so those are set again on its successor.
    bool ok = IsNetworkKnob(knobName) ? network.SetKnob(knob, &error) : model->SetKnob(CardModelKnob(knob), &error);
    if (!ok) return Usage("fault " + knob + ": " + error);
  }
  if (model->faults().mapFails)
    return Usage("fault map-fails: a shared-memory file cannot refuse a map request");
  // Across processes nothing stands between the driver's store and its read-back. A thread
  // rewriting the byte without pause was tried: it lost the race to the memory test's read-back
  // in one bring-up in two hundred to one in ten, depending on the load, so the knob is refused
  // rather than left to strike now and then. The card of the unit tests holds it exactly.
  if (model->faults().stuckOffset >= 0)
    return Usage(
        std::string("fault ") + (model->faults().stuckValue != 0 ? "stuck-at-1" : "stuck-at-0") +
        ": a shared-memory file stores every byte the driver writes, so no byte can stay stuck against "
        "its memory test; stuck bytes are simulated in-process only (the unit tests' card)");

  for (const sim::PlantStation& plan : plant.stations) {
    std::printf("ktxsim: station %s %s%s%s, %zu file(s)\n",
                sim::PlantNodeText(plant.network, plan.node).c_str(),
                plan.family == sim::PlantFamily::kPlc5 ? "PLC-5" : "SLC 500",
                plan.programMode ? ", program mode" : "", plan.offline ? ", offline" : "", plan.files.size());
  }
  CompareWithConfiguration(options, plant);
  // The check ends here, after the plant, the stations and the knobs have been judged but before
  // any file is created.
  if (options.check) {
    std::printf("ktxsim: %s is a good plant file\n", options.plantPath.c_str());
    return 0;
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // The handlers are in place before the shared file is made, so an interrupt from here on ends in
  // an orderly return from main instead of killing the process while it serves.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Without this, a reader that closes the output pipe would kill the simulator at its next print,
  // past the orderly stop.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string path = options.file.empty() ? "/dev/shm/ktxsim-" + options.name : options.file;
  // Copied out now because the model it comes from is replaced below.
  const bool deviceMissing = model->faults().deviceMissing;
  sim::ServedCardFile served;
  if (!deviceMissing) {
    pid_t holder = 0;
    switch (served.Create(path, size, &error, &holder)) {
      case sim::ServedCardFile::Outcome::kServing:
        break;
      case sim::ServedCardFile::Outcome::kRefused:
        std::fprintf(stderr,
                     "ktxsim: %s is served by process %ld (another ktxsim); stop that one or choose another "
                     "--name\n",
                     path.c_str(), static_cast<long>(holder));
        return 1;
      case sim::ServedCardFile::Outcome::kFailed:
        std::fprintf(stderr, "ktxsim: %s\n", error.c_str());
        return 1;
    }
    // The knobs, checked above, move over to the model that works on the real window.
    model = std::make_unique<sim::CardModel>(options.variant, served.base() + physical);
    for (const std::string& knob : options.knobs) {
      std::string knobName = knob.substr(0, knob.find('='));
      if (!IsNetworkKnob(knobName)) model->SetKnob(CardModelKnob(knob), &error);
    }
    // Comes after the model has been built on the window and given its knobs, so that the card is
    // complete by then.
    if (!served.Publish(&error)) {
      std::fprintf(stderr, "ktxsim: %s\n", error.c_str());
      return 1;
    }
  }
  // The link is attached once the choice of model is final. Attached earlier, it would belong to
  // the scratch model and be lost with it.
  model->AttachLink(&network);
  if (options.verbose)
    network.SetTrace([](const std::string& line) { CardWatcher::Say(NowMs(), "network: " + line); });

  std::printf("ktxsim: %s card, segment %04X, window at physical 0x%05X, on %s\n",
              VariantName(options.variant), options.segment, physical,
              deviceMissing ? "(no device: no-device is set)" : path.c_str());
  if (!deviceMissing) std::printf("ktxsim: the driver reaches it with RUKKTX_DEVICE=%s\n", path.c_str());
  if (plant.linkInstant) std::printf("ktxsim: link instant: replies at once\n");
  std::printf("ktxsim: serving until Ctrl-C\n");
  std::fflush(stdout);

  CardWatcher watcher(*model, options.ownNode, dh485);
  // At the largest step, 1000 microseconds, this is 1000000 nanoseconds, well under the one second
  // that the nanosecond field must stay below.
  const timespec step{0, static_cast<long>(options.stepUs) * 1000L};
  while (g_stop == 0) {
    if (!deviceMissing) {
      // Each pass steps the card once and then looks, so the watcher reports the state the step
      // has left. With no device there is nothing to step, and the loop only waits for the signal.
      sim::StepNow(*model);
      if (options.verbose) watcher.Look(NowMs());
    }
    // A signal cuts the sleep short, so the flag is tested at once.
    nanosleep(&step, nullptr);
  }
  std::printf("ktxsim: stopped%s\n", deviceMissing ? "" : ("; removed " + path).c_str());
  return 0;
}
