// ktxsim: one simulated KT or KTX card, served in real time through a shared-memory file, with
// the stations of a plant file on its network. The driver, in another process, maps the same
// file as its card memory (RUKKTX_DEVICE=<file>), at the card's physical address.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
#include "file_check.h"
#include "firmware.h"
#include "network.h"
#include "plant.h"
#include "rukktx_version.h"
#include "station.h"

namespace {

const char* const kUsage =
    "usage: ktxsim [options] PLANT-FILE\n"
    "       ktxsim --write-firmware DIR\n"
    "       ktxsim --list-faults\n"
    "\n"
    "Serves one simulated KT/KTX card in real time through a shared-memory file until Ctrl-C or\n"
    "SIGTERM (then the file is removed). The driver maps the file when RUKKTX_DEVICE names it.\n"
    "The stations on the card's network and their data tables come from PLANT-FILE.\n"
    "\n"
    "the card (as the configuration file gives it):\n"
    "  --config FILE          take card type, segment and own node from a rukKT<NN>.int card line\n"
    "  --card TYPE            kt (KT, DH+), ktx (KTX, DH+) or ktx485 (KTX, DH-485); default ktx\n"
    "  --segment HEX          dual-port memory segment, e.g. D000 (default D000); the window sits at\n"
    "                         (segment+0x300)*16 on a KT card and at segment*16 on a KTX card\n"
    "  --node N               the card's own node address as configured (octal on DH+, decimal on\n"
    "                         DH-485); a start with another node is reported with -v\n"
    "where:\n"
    "  --name NAME            serve on /dev/shm/ktxsim-NAME (default: ktxsim-ktx)\n"
    "  --file PATH            serve on PATH instead\n"
    "faults:\n"
    "  --fault KNOB=VALUE     set a fault knob of the card or the network (repeatable); every knob\n"
    "                         is also an option of its own: --KNOB=VALUE (see --list-faults)\n"
    "other:\n"
    "  -v                     print what the card sees: bring-up steps, each command and reply\n"
    "  --check                read the plant file, report, and exit\n"
    "  --write-firmware DIR   write the stand-in firmware set (DIR/KtBin, DIR/KtxBin) and exit\n"
    "  --list-faults          list the fault knobs and exit\n"
    "  --help                 this text\n"
    "  --version              show ktxsim's version and exit\n"
    "\n"
    "Exit 0 after a clean stop, 2 for a wrong option or plant file, 1 when the card cannot be served.\n";

// The card model's knobs (sim/card_model.h) with the values they take.
const char* const kCardKnobs[] = {
    "stuck_at_0=<offset>            card memory byte that always reads 0",
    "stuck_at_1=<offset>            card memory byte that always reads 0xFF",
    "self_test_ram=ok|fail:<status>|never|late:<ms>",
    "self_test_ctc=ok|fail:<status>|never|late:<ms>",
    "self_test_sio=ok|fail:<status>|never|late:<ms>",
    "loader_no_ack=<chunk>          the loader never acknowledges chunk <chunk> (from 1)",
    "start_status=<byte>            what a KTX card reports as its start status",
    "duplicate_node=0|1             DH-485: another station has the card's node address",
    "command_mailbox=ok|silent|unanswered|set_unanswered|get_fail:<status>|set_fail:<status>:<status2>",
    "no_device=0|1                  no card: the shared-memory file is not created",
};

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Options {
  sim::Variant variant = sim::Variant::kKtxDhPlus;
  uint16_t segment = 0xD000;
  int ownNode = -1;
  std::string name = "ktx";
  std::string file;
  std::vector<std::string> knobs;
  bool verbose = false;
  bool check = false;
  std::string plantPath;
  std::string configPath;
  std::map<int, sim::PlantFamily> configuredFamilies;  // node lines of a DH+ configuration
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "ktxsim: %s\n(ktxsim --help lists the options)\n", problem.c_str());
  return 2;
}

uint32_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

bool ReadFile(const std::string& path, std::string* text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, got);
  std::fclose(f);
  return true;
}

bool ParseNumber(const std::string& text, int base, long maximum, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, base);
  if (*end != '\0' || errno != 0 || v < 0 || v > maximum) return false;
  *value = v;
  return true;
}

bool ParseCard(const std::string& text, sim::Variant* variant) {
  if (text == "kt")
    *variant = sim::Variant::kKt;
  else if (text == "ktx" || text == "ktx-dh+")
    *variant = sim::Variant::kKtxDhPlus;
  else if (text == "ktx485" || text == "ktx-dh485")
    *variant = sim::Variant::kKtxDh485;
  else
    return false;
  return true;
}

// The node lines of a DH+ configuration, kept to compare with the plant: two octal digits, a
// separator, and PLC5 or SLC500 somewhere after it.
void ReadConfigNodeLines(const std::string& text, Options* options) {
  std::string line;
  bool first = true;
  auto take = [&]() {
    if (!first && line.size() >= 3 && line[0] >= '0' && line[0] <= '7' && line[1] >= '0' && line[1] <= '7') {
      int node = (line[0] - '0') * 8 + (line[1] - '0');
      std::string rest = line.substr(3);
      if (rest.find("PLC5") != std::string::npos) {
        options->configuredFamilies[node] = sim::PlantFamily::kPlc5;
      } else if (rest.find("SLC500") != std::string::npos) {
        options->configuredFamilies[node] = sim::PlantFamily::kSlc500;
      }
    }
    if (!line.empty()) first = false;
    line.clear();
  };
  for (char c : text) {
    if (c == '\n') {
      take();
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u <= 0x7F) line += static_cast<char>(std::toupper(u));
  }
  take();
}

// What the configuration and the plant disagree on: the driver would speak the wrong family's
// commands to a station, or wait for one that is not there.
void CompareWithConfiguration(const Options& options, const sim::Plant& plant) {
  for (const auto& [node, family] : options.configuredFamilies) {
    const char* configured = family == sim::PlantFamily::kPlc5 ? "PLC5" : "SLC500";
    std::string nodeText = sim::PlantNodeText(plant.network, node);
    const sim::PlantStation* station = nullptr;
    for (const sim::PlantStation& s : plant.stations)
      if (s.node == node) station = &s;
    if (station == nullptr) {
      std::printf(
          "ktxsim: note: %s names node %s (%s); the plant has no station there, so its reads will time out\n",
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

// The card line of a configuration file, read as the driver reads it: visible characters only,
// upper-cased; the letter, one separator, then number fields each followed by one separator.
bool ReadConfigCardLine(const std::string& path, Options* options, std::string* error) {
  std::string text;
  if (!ReadFile(path, &text)) {
    *error = "cannot read the configuration file " + path;
    return false;
  }
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty()) break;
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u <= 0x7F) line += static_cast<char>(std::toupper(u));
  }
  if (line.size() < 3) {
    *error = path + ": no card line";
    return false;
  }
  size_t pos = 2;
  auto field = [&](int base) {
    const char* start = line.c_str() + pos;
    char* end = nullptr;
    long v = std::strtol(start, &end, base);
    pos = static_cast<size_t>(end - line.c_str());
    if (pos < line.size()) ++pos;
    return v;
  };
  char letter = line[0];
  options->configPath = path;
  if (letter == 'T' || letter == 'X') {
    options->variant = letter == 'T' ? sim::Variant::kKt : sim::Variant::kKtxDhPlus;
    options->segment = static_cast<uint16_t>(field(16));
    field(16);  // base I/O port
    options->ownNode = static_cast<int>(field(8) & 0xFF);
    ReadConfigNodeLines(text, options);
  } else if (letter == '4') {
    options->variant = sim::Variant::kKtxDh485;
    options->segment = static_cast<uint16_t>(field(16));
    options->ownNode = static_cast<int>(field(10) & 0xFF);
  } else {
    *error = path + ": card type " + std::string(1, letter) + " is not a KT or KTX card the simulator serves";
    return false;
  }
  return true;
}

bool IsNetworkKnob(const std::string& name) {
  const auto& names = sim::Network::KnobNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsCardKnob(const std::string& name) {
  for (const char* knob : kCardKnobs) {
    std::string k = knob;
    if (k.substr(0, k.find('=')) == name) return true;
  }
  return false;
}

bool ParseOptions(int argc, char** argv, Options* options, int* exitCode) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string nodeText;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], name = arg, value;
    bool hasValue = false;
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    auto take = [&]() {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      *exitCode = 0;
      return false;
    }
    if (arg == "--version") {
      std::printf("ktxsim %s\n", rukktx::kVersion);
      *exitCode = 0;
      return false;
    }
    if (arg == "--list-faults") {
      std::printf("card (bring-up) knobs:\n");
      for (const char* knob : kCardKnobs) std::printf("  %s\n", knob);
      std::printf("network (messaging) knobs:\n");
      for (const std::string& knob : sim::Network::KnobNames()) std::printf("  %s=<value>\n", knob.c_str());
      *exitCode = 0;
      return false;
    }
    if (arg == "-v") {
      options->verbose = true;
    } else if (arg == "--check") {
      options->check = true;
    } else if (name == "--write-firmware") {
      if (!take()) {
        *exitCode = Usage("--write-firmware needs a directory");
        return false;
      }
      std::string error;
      if (!sim::WriteFirmwareSet(value, &error)) {
        std::fprintf(stderr, "ktxsim: %s\n", error.c_str());
        *exitCode = 1;
        return false;
      }
      std::printf("ktxsim: stand-in firmware written to %s/KtBin and %s/KtxBin\n", value.c_str(),
                  value.c_str());
      *exitCode = 0;
      return false;
    } else if (name == "--config" || name == "--card" || name == "--segment" || name == "--node" ||
               name == "--name" || name == "--file" || name == "--fault") {
      if (!take()) {
        *exitCode = Usage(name + " needs a value");
        return false;
      }
      std::string error;
      long n;
      if (name == "--config") {
        if (!ReadConfigCardLine(value, options, &error)) {
          *exitCode = Usage(error);
          return false;
        }
      } else if (name == "--card") {
        if (!ParseCard(value, &options->variant)) {
          *exitCode = Usage("--card is kt, ktx or ktx485, not " + value);
          return false;
        }
      } else if (name == "--segment") {
        std::string hex = value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0 ? value.substr(2) : value;
        if (!ParseNumber(hex, 16, 0xFFFF, &n)) {
          *exitCode = Usage("--segment takes a hexadecimal segment such as D000, not " + value);
          return false;
        }
        options->segment = static_cast<uint16_t>(n);
      } else if (name == "--node") {
        nodeText = value;  // read once the variant is known
      } else if (name == "--name") {
        if (value.empty() || value.find('/') != std::string::npos) {
          *exitCode = Usage("--name takes a plain name, not " + value);
          return false;
        }
        options->name = value;
      } else if (name == "--file") {
        options->file = value;
      } else {
        options->knobs.push_back(value);
      }
    } else if (arg.rfind("--", 0) == 0 && hasValue &&
               (IsNetworkKnob(name.substr(2)) || IsCardKnob(name.substr(2)))) {
      options->knobs.push_back(arg.substr(2));
    } else if (arg.rfind("--", 0) == 0 && !hasValue && IsNetworkKnob(arg.substr(2))) {
      options->knobs.push_back(arg.substr(2));
    } else if (!arg.empty() && arg[0] == '-') {
      *exitCode = Usage("unknown option " + arg);
      return false;
    } else if (options->plantPath.empty()) {
      options->plantPath = arg;
    } else {
      *exitCode = Usage("one plant file only (" + options->plantPath + ", " + arg + ")");
      return false;
    }
  }
  // The own node is written as the configuration writes it, octal on DH+.
  if (!nodeText.empty()) {
    bool dh485 = options->variant == sim::Variant::kKtxDh485;
    long n;
    if (!ParseNumber(nodeText, dh485 ? 10 : 8, 255, &n)) {
      *exitCode = Usage("--node takes the card's node address (" + std::string(dh485 ? "decimal" : "octal") +
                        "), not " + nodeText);
      return false;
    }
    options->ownNode = static_cast<int>(n);
  }
  if (options->plantPath.empty()) {
    *exitCode = Usage("no plant file given");
    return false;
  }
  return true;
}

const char* VariantName(sim::Variant v) {
  switch (v) {
    case sim::Variant::kKt:
      return "KT (DH+)";
    case sim::Variant::kKtxDhPlus:
      return "KTX (DH+)";
    case sim::Variant::kKtxDh485:
      return "KTX (DH-485)";
  }
  return "?";
}

uint32_t PhysicalAddress(sim::Variant v, uint16_t segment) {
  uint32_t s = segment;
  return (v == sim::Variant::kKt ? s + 0x300u : s) * 16u;
}

const char* ProgramName(sim::CardModel::Program p) {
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
  return "?";
}

// Prints what changed on the card since the last look: the bring-up as the card sees it.
class CardWatcher {
 public:
  CardWatcher(const sim::CardModel& model, int configuredNode, bool dh485)
      : model_(model), configuredNode_(configuredNode), dh485_(dh485) {}

  void Look(uint32_t now) {
    if (model_.program() != program_) {
      program_ = model_.program();
      Say(now, std::string("card ") + ProgramName(program_));
    }
    if (model_.chunksTaken() != chunks_) {
      chunks_ = model_.chunksTaken();
      if (chunks_ > 0) Say(now, "loader took protocol chunk " + std::to_string(chunks_));
    }
    if (model_.starts() != starts_) {
      starts_ = model_.starts();
      char text[160];
      std::snprintf(text, sizeof text,
                    dh485_ ? "card started as node %d (baud code %u, max node %u)"
                           : "card started as node %03o (baud code %u)",
                    model_.ownNode(), model_.baudCode(), model_.linkMaxNode());
      Say(now, text);
      if (configuredNode_ >= 0 && configuredNode_ != model_.ownNode())
        Say(now,
            "note: ktxsim was told the card's node is " + std::to_string(configuredNode_) + " (decimal)");
    }
  }

  static void Say(uint32_t now, const std::string& line) {
    std::printf("[%10u] %s\n", now, line.c_str());
    std::fflush(stdout);
  }

 private:
  const sim::CardModel& model_;
  int configuredNode_;
  bool dh485_;
  sim::CardModel::Program program_ = sim::CardModel::Program::kNone;
  int chunks_ = 0;
  int starts_ = 0;
};

// Creates the file at full size under a temporary name and renames it into place, so a driver
// never maps a file that is still shorter than the card's window.
uint8_t* CreateSharedFile(const std::string& path, size_t size, std::string* error) {
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "cannot create " + temporary + ": " + std::strerror(errno);
    return nullptr;
  }
  fchmod(fd, 0666);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    *error = "cannot size " + temporary + ": " + std::strerror(errno);
    close(fd);
    unlink(temporary.c_str());
    return nullptr;
  }
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (base == MAP_FAILED) {
    *error = "cannot map " + temporary + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return nullptr;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot move " + temporary + " to " + path + ": " + std::strerror(errno);
    munmap(base, size);
    unlink(temporary.c_str());
    return nullptr;
  }
  return static_cast<uint8_t*>(base);
}

void SleepAbout1Ms() {
  timespec wait{0, 1000000L};
  nanosleep(&wait, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int exitCode = 0;
  if (!ParseOptions(argc, argv, &options, &exitCode)) return exitCode;

  std::string text, error;
  // The configuration, judged by the same checker as rukhost check.
  if (!options.configPath.empty() && ReadFile(options.configPath, &text)) {
    std::vector<rukhost::Finding> findings = rukhost::CheckConfiguration(text, options.configPath);
    for (const rukhost::Finding& f : findings) std::printf("ktxsim: %s\n", f.Text().c_str());
    if (options.check && !rukhost::FilesSayWhatTheySeem(findings))
      return Usage(options.configPath + " is not read as it seems");
    text.clear();
  }
  if (!ReadFile(options.plantPath, &text)) return Usage("cannot read the plant file " + options.plantPath);
  sim::Plant plant;
  if (!sim::ParsePlant(text, options.plantPath, &plant, &error)) {
    std::fprintf(stderr, "ktxsim: %s\n", error.c_str());
    return 2;
  }
  const bool dh485 = options.variant == sim::Variant::kKtxDh485;
  if (dh485 != (plant.network == sim::PlantNetwork::kDh485)) {
    std::fprintf(stderr, "ktxsim: %s: the plant is a %s network, the card a %s card\n",
                 options.plantPath.c_str(), plant.network == sim::PlantNetwork::kDh485 ? "DH-485" : "DH+",
                 VariantName(options.variant));
    return 2;
  }

  sim::Network network;
  for (const sim::PlantStation& plan : plant.stations) {
    sim::Station& station = network.AddStation(
        static_cast<uint8_t>(plan.node),
        plan.family == sim::PlantFamily::kPlc5 ? sim::Family::kPlc5 : sim::Family::kSlc500);
    if (!sim::BuildStation(plan, &station, &error)) {
      std::fprintf(stderr, "ktxsim: %s:%s\n", options.plantPath.c_str(), error.substr(4).c_str());
      return 2;
    }
  }

  const uint32_t physical = PhysicalAddress(options.variant, options.segment);
  const size_t size = static_cast<size_t>(physical) + 4096;
  // The model is built over a scratch window first so that the knobs are checked before
  // anything is created.
  std::vector<uint8_t> scratch(4096, 0);
  auto model = std::make_unique<sim::CardModel>(options.variant, scratch.data());
  for (const std::string& knob : options.knobs) {
    std::string knobName = knob.substr(0, knob.find('='));
    bool ok = IsNetworkKnob(knobName) ? network.SetKnob(knob, &error) : model->SetKnob(knob, &error);
    if (!ok) return Usage("fault " + knob + ": " + error);
  }
  if (model->faults().mapFails)
    return Usage("fault map_fails: a shared-memory file cannot refuse a map request");

  for (const sim::PlantStation& plan : plant.stations) {
    std::printf("ktxsim: station %s %s%s%s, %zu file(s)\n",
                sim::PlantNodeText(plant.network, plan.node).c_str(),
                plan.family == sim::PlantFamily::kPlc5 ? "PLC-5" : "SLC 500",
                plan.programMode ? ", program mode" : "", plan.offline ? ", offline" : "", plan.files.size());
  }
  CompareWithConfiguration(options, plant);
  if (options.check) {
    std::printf("ktxsim: %s is a good plant file\n", options.plantPath.c_str());
    return 0;
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const std::string path = options.file.empty() ? "/dev/shm/ktxsim-" + options.name : options.file;
  const bool deviceMissing = model->faults().deviceMissing;
  uint8_t* base = nullptr;
  if (!deviceMissing) {
    base = CreateSharedFile(path, size, &error);
    if (base == nullptr) {
      std::fprintf(stderr, "ktxsim: %s\n", error.c_str());
      return 1;
    }
    // The knobs, checked above, move over to the model that works on the real window.
    model = std::make_unique<sim::CardModel>(options.variant, base + physical);
    for (const std::string& knob : options.knobs) {
      std::string knobName = knob.substr(0, knob.find('='));
      if (!IsNetworkKnob(knobName)) model->SetKnob(knob, &error);
    }
  }
  model->AttachLink(&network);
  if (options.verbose)
    network.SetTrace([](const std::string& line) { CardWatcher::Say(NowMs(), "network: " + line); });

  std::printf("ktxsim: %s card, segment %04X, window at physical 0x%05X, on %s\n",
              VariantName(options.variant), options.segment, physical,
              deviceMissing ? "(no device: no_device is set)" : path.c_str());
  if (!deviceMissing) std::printf("ktxsim: the driver reaches it with RUKKTX_DEVICE=%s\n", path.c_str());
  std::printf("ktxsim: serving until Ctrl-C\n");
  std::fflush(stdout);

  CardWatcher watcher(*model, options.ownNode, dh485);
  while (g_stop == 0) {
    if (!deviceMissing) {
      uint32_t now = NowMs();
      model->Step(now);
      if (options.verbose) watcher.Look(now);
    }
    SleepAbout1Ms();
  }

  if (!deviceMissing) {
    munmap(base, size);
    unlink(path.c_str());
  }
  std::printf("ktxsim: stopped%s\n", deviceMissing ? "" : ("; removed " + path).c_str());
  return 0;
}
