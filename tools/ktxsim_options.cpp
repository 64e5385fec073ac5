// ktxsim's command line, declared with CLI11, and the card line of a configuration file.
#include "ktxsim_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "network.h"

namespace ktxsim {
namespace {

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

// A value that is itself an option means the value was left out ("--name --check", "--file -v").
const CLI::Validator kNotAnOption(
    [](const std::string& value) {
      const bool option = value.size() > 1 && value[0] == '-' &&
                          (value[1] == '-' || std::isalpha(static_cast<unsigned char>(value[1])));
      return option ? "needs a value, not the option " + value : std::string();
    },
    "VALUE", "not an option");

}  // namespace

bool ReadFile(const std::string& path, std::string* text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, got);
  std::fclose(f);
  return true;
}

bool IsNetworkKnob(const std::string& name) {
  const auto& names = sim::Network::KnobNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* problem) {
  CLI::App app{"ktxsim"};
  app.set_help_flag();
  app.allow_extras(true);
  bool help = false, listFaults = false, version = false;
  std::string card, segment, nodeText, configPath, stepText;
  std::vector<std::string> faults;
  app.add_flag("-h,--help", help);
  app.add_flag("--list-faults", listFaults);
  app.add_flag("--version", version);
  app.add_flag("-v", options->verbose);
  app.add_flag("--check", options->check);
  auto value = [&](const char* name, std::string* target) {
    return app.add_option(name, *target)->check(kNotAnOption);
  };
  value("--write-firmware", &options->firmwareDir);
  value("--config", &configPath);
  value("--card", &card);
  value("--segment", &segment);
  value("--node", &nodeText);
  value("--name", &options->name);
  value("--file", &options->file);
  value("--step-us", &stepText);
  CLI::Option* fault = app.add_option("--fault", faults)
                           ->expected(1)
                           ->allow_extra_args(false)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                           ->check(kNotAnOption);
  // Every knob is an option of its own, --KNOB=VALUE.
  std::vector<std::string> knobNames;
  for (const CardKnob& knob : kCardKnobs) knobNames.emplace_back(knob.name);
  for (const std::string& name : sim::Network::KnobNames()) knobNames.push_back(name);
  std::map<const CLI::Option*, std::string> knobOptions;
  std::vector<std::vector<std::string>> knobValues(knobNames.size());
  for (size_t k = 0; k < knobNames.size(); ++k) {
    CLI::Option* option = app.add_option("--" + knobNames[k], knobValues[k])
                              ->expected(1)
                              ->allow_extra_args(false)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                              ->check(kNotAnOption);
    knobOptions[option] = knobNames[k];
  }
  app.add_option("plant", options->plantPath);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *problem = e.what();
    return false;
  }
  if (help || version || listFaults) {
    options->action = help ? Action::kHelp : version ? Action::kVersion : Action::kListFaults;
    return true;
  }
  for (const std::string& extra : app.remaining()) {
    *problem = extra.rfind("-", 0) == 0 ? "unknown option " + extra
                                        : "one plant file only (" + options->plantPath + ", " + extra + ")";
    return false;
  }
  if (!options->firmwareDir.empty()) {
    options->action = Action::kWriteFirmware;
    return true;
  }
  // Knobs in the order they were given, from --fault and from --KNOB=VALUE alike.
  std::map<const CLI::Option*, size_t> taken;
  for (const CLI::Option* given : app.parse_order()) {
    const size_t index = taken[given]++;
    if (given == fault) {
      options->knobs.push_back(faults.at(index));
    } else if (auto it = knobOptions.find(given); it != knobOptions.end()) {
      const size_t k =
          static_cast<size_t>(std::find(knobNames.begin(), knobNames.end(), it->second) - knobNames.begin());
      options->knobs.push_back(it->second + "=" + knobValues[k].at(index));
    }
  }
  std::string error;
  if (!configPath.empty() && !ReadConfigCardLine(configPath, options, &error)) {
    *problem = (error);
    return false;
  }
  if (!card.empty() && !ParseCard(card, &options->variant)) {
    *problem = ("--card is kt, ktx or ktx485, not " + card);
    return false;
  }
  if (!segment.empty()) {
    std::string hex =
        segment.rfind("0x", 0) == 0 || segment.rfind("0X", 0) == 0 ? segment.substr(2) : segment;
    long n;
    if (!ParseNumber(hex, 16, 0xFFFF, &n)) {
      *problem = ("--segment takes a hexadecimal segment such as D000, not " + segment);
      return false;
    }
    options->segment = static_cast<uint16_t>(n);
  }
  if (options->name.empty() || options->name.find('/') != std::string::npos) {
    *problem = ("--name takes a plain name, not " + options->name);
    return false;
  }
  // The own node is written as the configuration writes it, octal on DH+.
  if (!nodeText.empty()) {
    bool dh485 = options->variant == sim::Variant::kKtxDh485;
    long n;
    if (!ParseNumber(nodeText, dh485 ? 10 : 8, 255, &n)) {
      *problem = ("--node takes the card's node address (" + std::string(dh485 ? "decimal" : "octal") +
                  "), not " + nodeText);
      return false;
    }
    options->ownNode = static_cast<int>(n);
  }
  if (!stepText.empty()) {
    long n;
    if (!ParseNumber(stepText, 10, kStandardStepUs, &n) || n < static_cast<long>(kFinestStepUs)) {
      *problem = "--step-us takes " + std::to_string(kFinestStepUs) + " to " + std::to_string(kStandardStepUs) +
                 " microseconds, not " + stepText;
      return false;
    }
    options->stepUs = static_cast<uint32_t>(n);
  }
  if (options->plantPath.empty()) {
    *problem = "no plant file given";
    return false;
  }
  // The card's knobs tried on a card model of their own, so that one the card would refuse is
  // refused with the command line; the network's take node numbers, checked once the plant's
  // stations are on it.
  std::vector<uint8_t> window(4096, 0);
  sim::CardModel model(options->variant, window.data());
  for (const std::string& knob : options->knobs) {
    if (!IsNetworkKnob(knob.substr(0, knob.find('='))) && !model.SetKnob(knob, &error)) {
      *problem = "fault " + knob + ": " + error;
      return false;
    }
  }
  return true;
}

}  // namespace ktxsim
