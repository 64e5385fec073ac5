// ktxsim's command line: the options it takes and what they set. Parsing reads the configuration
// file --config names and nothing else; printing, writing the firmware and serving are main's.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "card_model.h"
#include "plant.h"

namespace ktxsim {

// The card model's knobs (sim/card_model.h) with the values they take, named as the network's
// knobs are, with hyphens. The card model's own spelling with underscores (self_test_ram), which
// ktxsim took before, is accepted as the same knob.
struct CardKnob {
  const char* name;
  const char* value;
  const char* what;
};

inline constexpr CardKnob kCardKnobs[] = {
    {.name = "stuck-at-0",
     .value = "<offset>",
     .what = "refused here: a shared file stores what the driver writes"},
    {.name = "stuck-at-1",
     .value = "<offset>",
     .what = "refused here: a shared file stores what the driver writes"},
    {.name = "self-test-ram", .value = "ok|fail:<status>|never|late:<ms>", .what = "the RAM self test"},
    {.name = "self-test-ctc", .value = "ok|fail:<status>|never|late:<ms>", .what = "the CTC self test"},
    {.name = "self-test-sio", .value = "ok|fail:<status>|never|late:<ms>", .what = "the SIO self test"},
    {.name = "loader-no-ack",
     .value = "<chunk>",
     .what = "the loader never acknowledges chunk <chunk> (from 1)"},
    {.name = "start-status", .value = "<byte>", .what = "what a KTX card reports as its start status"},
    {.name = "duplicate-node", .value = "0|1", .what = "DH-485: the card's duplicate-node flag at start"},
    {.name = "command-mailbox",
     .value = "ok|silent|unanswered|set_unanswered|get_fail:<s>|set_fail:<s>:<s2>",
     .what = "DH-485 command mailbox"},
    {.name = "no-device", .value = "0|1", .what = "no card: the shared-memory file is not created"},
    {.name = "map-fails", .value = "0|1", .what = "refused here: a shared-memory file cannot refuse a map"},
};

// How often the served card looks at its window: every millisecond, or as often as every 50 us
// for measuring the driver's short poll step (the finer, the more CPU the simulator spends).
inline constexpr uint32_t kStandardStepUs = 1000;
inline constexpr uint32_t kFinestStepUs = 50;

enum class Action { kServe, kHelp, kVersion, kListFaults, kWriteFirmware };

struct Options {
  Action action = Action::kServe;
  std::string firmwareDir;  // --write-firmware
  sim::Variant variant = sim::Variant::kKtxDhPlus;
  uint16_t segment = 0xD000;
  int ownNode = -1;
  std::string name = "ktx";
  std::string file;
  std::vector<std::string> knobs;
  bool verbose = false;
  uint32_t stepUs = kStandardStepUs;  // --step-us: the pause between the card's looks
  bool check = false;
  std::string plantPath;
  std::string configPath;
  std::map<int, sim::PlantFamily> configuredFamilies;  // node lines of a DH+ configuration
};

// Reads the whole file; false when it cannot be opened.
bool ReadFile(const std::string& path, std::string* text);

// Whether name is one of the network's knobs (the rest are the card model's).
bool IsNetworkKnob(const std::string& name);
// "NAME=VALUE" as the card model takes it: a card knob, in either spelling, in the model's own
// with underscores; a network knob as given.
std::string CardModelKnob(const std::string& knob);

// The values the declarations fill before ParseOptions checks them into Options.
struct CommandLineValues {
  Options* options = nullptr;
  bool help = false, listFaults = false, version = false;
  std::string card, segment, nodeText, configPath, stepText;
  std::vector<std::string> faults;
  CLI::Option* fault = nullptr;
  std::vector<std::string> knobNames;
  std::vector<std::vector<std::string>> knobValues;
  std::map<const CLI::Option*, std::string> knobOptions;
};

// Declares every option of ktxsim on app, with the help of each: the one source of ktxsim's
// --help and of its manual page.
void DeclareCommandLine(CLI::App& app, CommandLineValues& values);

// ktxsim --help.
std::string HelpText();

// Parses ktxsim's arguments into options. False with the problem for a command line refused: a
// parse error, an unknown option, a value out of range, a knob the card or the network refuses.
bool ParseOptions(int argc, char** argv, Options* options, std::string* problem);

}  // namespace ktxsim
