// ktxsim's command line, declared with CLI11, and the card a configuration file names.
#include "ktxsim_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "card_variants.h"
#include "entry/config_text.h"
#include "network.h"

namespace ktxsim {
namespace {

// Takes whole numbers from 0 to the maximum and leaves the value untouched on failure. In base 16,
// D000 gives 53248; in base 8, a text of 8 or 9 is refused because strtol stops before the first
// character it cannot use.
bool ParseNumber(const std::string& text, int base, long maximum, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an error left by an earlier
  // call would otherwise refuse a good number.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, base);
  if (*end != '\0' || errno != 0 || v < 0 || v > maximum) return false;
  *value = v;
  return true;
}

// The simulator's variants are in the card types' order (see ktxsim.cpp); ktx-dh+ and ktx-dh485
// are older spellings, kept.
bool ParseCard(const std::string& text, sim::Variant* variant) {
  // An older spelling is first turned into the current one, and any other text is looked up as it
  // stands. An unknown name gives null and leaves the variant as it was.
  const rukhost::CardVariantText* card =
      rukhost::CardVariantOfSimulatorName(text == "ktx-dh+" ? "ktx" : text == "ktx-dh485" ? "ktx485" : text);
  if (card == nullptr) return false;
  *variant = static_cast<sim::Variant>(card->cardType);
  return true;
}

// The configuration file as the driver reads it: the card it names (type, segment, own node)
// and, on DH+, the family of each node, kept to compare with the plant. A file the driver
// finds no card in, or a card the simulator does not serve, is refused with the driver's view.
bool ReadConfigurationFile(const std::string& path, Options* options, std::string* error) {
  std::string text;
  if (!ReadFile(path, &text)) {
    *error = "cannot read the configuration file " + path;
    return false;
  }
  const config_text::Reading reading = config_text::ReadConfigText(text);
  const config_text::CardLine& card = reading.card;
  // Tested before the card kind, so that an empty file gets its own message and is not reported as
  // a bad card type.
  if (!reading.anyLine) {
    *error = path + ": no card line (the file is empty)";
    return false;
  }
  switch (card.kind) {
    case config_text::CardKind::kKt:
      options->variant = sim::Variant::kKt;
      break;
    case config_text::CardKind::kKtxDhPlus:
      options->variant = sim::Variant::kKtxDhPlus;
      break;
    case config_text::CardKind::kKtxDh485:
      options->variant = sim::Variant::kKtxDh485;
      break;
    case config_text::CardKind::kUnsupported:
    // A zero letter means the first line held no type at all, so the message has no letter to
    // quote.
    case config_text::CardKind::kInvalid:
      *error = card.letter == 0 ? path + ":1: the card line is empty: the driver takes the first line as the "
                                         "card line and finds no card type in it"
                                : path + ":1: card type " + std::string(1, card.letter) +
                                      " is not a KT or KTX card the simulator serves";
      return false;
  }
  // The path is recorded only once the card is accepted. It is also the sign to main that there is
  // a configuration to judge and compare.
  options->configPath = path;
  options->segment = card.segment;
  options->ownNode = card.ownNode;
  // For a DH-485 card the map gets no entries, so the later comparison with the plant has nothing
  // to go through.
  if (card.kind != config_text::CardKind::kKtxDh485)
    for (int node = 0; node < config_text::kDhPlusNodes; ++node) {
      // A node with neither family is left out of the map instead of being entered as unknown,
      // which keeps it out of the comparison.
      if (reading.families[node] == config_text::Family::kPlc5)
        options->configuredFamilies[node] = sim::PlantFamily::kPlc5;
      else if (reading.families[node] == config_text::Family::kSlc500)
        options->configuredFamilies[node] = sim::PlantFamily::kSlc500;
    }
  return true;
}

// A value that is itself an option means the value was left out ("--name --check", "--file -v").
const CLI::Validator kNotAnOption(
    [](const std::string& value) {
      // Two dashes, or a dash and a letter, count as an option. A value such as -1 passes here and
      // is left to the option's own range check, which can give a better message. The cast is
      // needed because isalpha is undefined for negative char values.
      const bool option = value.size() > 1 && value[0] == '-' &&
                          (value[1] == '-' || std::isalpha(static_cast<unsigned char>(value[1])));
      // CLI11 reads an empty string from a validator as acceptance and any other text as the
      // reason for refusal.
      return option ? "needs a value, not the option " + value : std::string();
    },
    "", "not an option");

}  // namespace

// Adds to the text without clearing it, so a caller that reuses a string must empty it first. An
// empty file succeeds and adds nothing; false means that the file could not be opened.
bool ReadFile(const std::string& path, std::string* text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, got);
  std::fclose(f);
  return true;
}

// The match is exact: network knobs have no second spelling, unlike those of the card.
bool IsNetworkKnob(const std::string& name) {
  const auto& names = sim::Network::KnobNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {

// Works on its own copy, so the caller's string keeps its spelling.
std::string Respelt(std::string name, char from, char to) {
  std::replace(name.begin(), name.end(), from, to);
  return name;
}

// Expects the spelling with dashes that the table uses. A name with underscores has to be respelt
// before it is asked for.
bool IsCardKnob(const std::string& listedName) {
  return std::any_of(std::begin(kCardKnobs), std::end(kCardKnobs),
                     [&](const CardKnob& knob) { return listedName == knob.name; });
}

}  // namespace

// The card model takes its knobs with underscores, while the list and the help use dashes. Both
// self-test-ram=1 and self_test_ram=1 become self_test_ram=1. Only the name is respelt, so a dash
// inside the value survives.
std::string CardModelKnob(const std::string& knob) {
  const size_t equals = knob.find('=');
  const std::string name = Respelt(knob.substr(0, equals), '_', '-');
  // A name that is not in the table is handed on as typed, so that the model's SetKnob judges it
  // and the refusal concerns what the user wrote.
  if (!IsCardKnob(name)) return knob;
  return Respelt(name, '-', '_') + (equals == std::string::npos ? "" : knob.substr(equals));
}

namespace {

// Help in the shape of rukhost's: the usage lines and description first, then the option groups
// CLI11 lists from the declarations, then the footer.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(25); }
  // The usage lines are part of the description, so the line CLI11 would make up itself is reduced
  // to a blank one.
  std::string make_usage(const CLI::App*, std::string) const override { return "\n"; }
  std::string make_description(const CLI::App* app) const override { return app->get_description() + "\n"; }
};

// The usage lines are written by hand and do not follow from the declarations, so a change of
// arguments has to be made here too.
const char* const kDescription =
    "usage: ktxsim [options] PLANT-FILE\n"
    "       ktxsim --write-firmware DIR\n"
    "       ktxsim --list-faults\n"
    "\n"
    "Serves one simulated KT/KTX card in real time through a shared-memory file until Ctrl-C or\n"
    "SIGTERM (then the file is removed). The driver maps the file when RUKKTX_DEVICE names it.\n"
    "The stations on the card's network and their data tables come from PLANT-FILE. The link\n"
    "runs at the rate the driver starts the card with: replies take their wire time, the token\n"
    "and the station's turnaround (\"link instant\" in the plant for replies at once).\n"
    "One simulator per file: a second one on a served name is refused, naming the first.";

// The exit statuses are those main returns, and have to be kept in step with it.
const char* const kFooter =
    "Every fault knob is also an option of its own, --KNOB=VALUE; ktxsim --list-faults lists them.\n"
    "Exit 0 after a clean stop, 2 for a wrong option or plant file, 1 when the card cannot be served\n"
    "(another simulator serves the name, or the file cannot be made).";

}  // namespace

// Shared by HelpText and ParseOptions, so the help describes exactly what is parsed. CLI11 keeps
// references to the targets, so v and the Options it points to must stay in place until parsing is
// over, and v.options must be set before the call.
void DeclareCommandLine(CLI::App& app, CommandLineValues& v) {
  Options* options = v.options;
  app.formatter(std::make_shared<HelpFormatter>());
  app.description(kDescription);
  app.footer(kFooter);
  // Called without a name, this removes CLI11's built-in help flag, which ends parsing with an
  // exception. Help is declared below as a plain flag that ParseOptions reads like the others.
  app.set_help_flag();
  // Left-over arguments are collected instead of refused, so that ParseOptions can word the
  // message itself.
  app.allow_extras(true);
  app.option_defaults()->always_capture_default(false);
  const char* const card = "the card (as the configuration file gives it)";
  const char* const where = "where";
  const char* const faults = "faults";
  const char* const other = "other";
  // Declares an option with one text value. Even the numbers are taken as text here, because their
  // base or range is checked in ParseOptions, with messages of its own.
  auto value = [&](const char* name, std::string* target, const char* type, const char* group,
                   const char* what) {
    return app.add_option(name, *target, what)->type_name(type)->group(group)->check(kNotAnOption);
  };
  value("--config", &v.configPath, "FILE", card,
        "take card type, segment and own node from a rukKT<NN>.int card line");
  value("--card", &v.card, "TYPE", card, "kt (KT, DH+), ktx (KTX, DH+) or ktx485 (KTX, DH-485); default ktx");
  value("--segment", &v.segment, "HEX", card,
        "dual-port memory segment, e.g. D000 (default D000); the window sits at (segment+0x300)*16 on "
        "a KT card and at segment*16 on a KTX card");
  value("--node", &v.nodeText, "N", card,
        "the card's own node address as configured (octal on DH+, decimal on DH-485); a start with "
        "another node is reported with -v");
  value("--name", &options->name, "NAME", where, "serve on /dev/shm/ktxsim-NAME (default: ktxsim-ktx)");
  value("--file", &options->file, "PATH", where, "serve on PATH instead");
  value("--step-us", &v.stepText, "N", where,
        "the card looks at its window every N microseconds (50 to 1000, default 1000); finer lands "
        "each reply nearer its link time, for measuring a short driver poll step, at the cost of "
        "simulator CPU");
  // The target is a vector, which would by default take every value that follows. Limited to one
  // value each time, --fault leaves a plant file named after it to the positional argument.
  v.fault = app.add_option("--fault", v.faults,
                           "set a fault knob of the card or the network (repeatable; see --list-faults)")
                ->type_name("KNOB=VALUE")
                ->group(faults)
                ->expected(1)
                ->allow_extra_args(false)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                ->check(kNotAnOption);
  app.add_flag("-v", options->verbose,
               "print what the card sees, timed from the simulator's start: bring-up steps, the link's "
               "rate, each command and reply decoded beside its hex")
      ->group(other);
  app.add_flag("--check", options->check, "read the plant file, report, and exit")->group(other);
  value("--write-firmware", &options->firmwareDir, "DIR", other,
        "write the stand-in firmware set (DIR/KtBin, DIR/KtxBin) and exit");
  app.add_flag("--list-faults", v.listFaults, "list the fault knobs and exit")->group(other);
  app.add_flag("-h,--help", v.help, "this text")->group(other);
  app.add_flag("--version", v.version, "show ktxsim's version and exit")->group(other);
  // Every knob is an option of its own, --KNOB=VALUE; listed by --list-faults, not in the help.
  for (const CardKnob& knob : kCardKnobs) v.knobNames.emplace_back(knob.name);
  for (const std::string& name : sim::Network::KnobNames()) v.knobNames.push_back(name);
  // Sized once, before any option is bound. Each option below keeps a reference to its element,
  // and growing the vector afterwards could move the elements away from under those references.
  v.knobValues.assign(v.knobNames.size(), {});
  for (size_t k = 0; k < v.knobNames.size(); ++k) {
    // A card knob answers to its older spelling too.
    const std::string older = Respelt(v.knobNames[k], '-', '_');
    // Both spellings are names of one option, so their values land in the same list in the order
    // given.
    const std::string names = "--" + v.knobNames[k] + (IsCardKnob(v.knobNames[k]) ? ",--" + older : "");
    CLI::Option* option = app.add_option(names, v.knobValues[k])
                              ->group("")
                              ->expected(1)
                              ->allow_extra_args(false)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                              ->check(kNotAnOption);
    // Whichever spelling was typed, the knob is later known by its listed name.
    v.knobOptions[option] = v.knobNames[k];
  }
  app.add_option("PLANT-FILE", options->plantPath, "the plant file: stations, data files, live values")
      ->type_name("");
}

std::string HelpText() {
  // Nothing is parsed here. The options and values exist only to give the declarations something
  // to bind to.
  Options options;
  CommandLineValues values;
  values.options = &options;
  CLI::App app{"", "ktxsim"};
  DeclareCommandLine(app, values);
  return app.help();
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* problem) {
  CLI::App app{"", "ktxsim"};
  CommandLineValues v;
  v.options = options;
  DeclareCommandLine(app, v);
  bool& help = v.help;
  bool& listFaults = v.listFaults;
  bool& version = v.version;
  std::string &card = v.card, &segment = v.segment, &nodeText = v.nodeText, &configPath = v.configPath,
              &stepText = v.stepText;
  std::vector<std::string>& faults = v.faults;
  CLI::Option* fault = v.fault;
  std::vector<std::string>& knobNames = v.knobNames;
  std::vector<std::vector<std::string>>& knobValues = v.knobValues;
  std::map<const CLI::Option*, std::string>& knobOptions = v.knobOptions;

  // CLI11 reports a missing value or one refused by a validator by throwing. The exception ends
  // here as a plain message, and main turns it into exit status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *problem = e.what();
    return false;
  }
  // Comes before the other checks, so help is given even when the rest of the line is wrong or has
  // no plant file. With several of these flags, help wins over the version and the version over
  // the list.
  if (help || version || listFaults) {
    options->action = help ? Action::kHelp : version ? Action::kVersion : Action::kListFaults;
    return true;
  }
  // Returns at the first left-over argument, so only that one is reported. One starting with a
  // dash is an unknown option; any other is a second plant file, as the first went to the
  // positional.
  for (const std::string& extra : app.remaining()) {
    *problem = extra.rfind("-", 0) == 0 ? "unknown option " + extra
                                        : "one plant file only (" + options->plantPath + ", " + extra + ")";
    return false;
  }
  // Writing firmware needs no card or plant, so the remaining checks are skipped.
  if (!options->firmwareDir.empty()) {
    options->action = Action::kWriteFirmware;
    return true;
  }
  // Knobs in the order they were given, from --fault and from --KNOB=VALUE alike.
  std::map<const CLI::Option*, size_t> taken;
  for (const CLI::Option* given : app.parse_order()) {
    // The parse order names an option once for each time it was given, and this counter tells
    // which of its values is due. For --fault a=1 --b=2 --fault c=3 the indexes are 0, 0 and 1,
    // and the knobs come out as a=1, b=2, c=3.
    const size_t index = taken[given]++;
    if (given == fault) {
      options->knobs.push_back(faults.at(index));
    } else if (auto it = knobOptions.find(given); it != knobOptions.end()) {
      // The names and the values share one numbering, so the position of the name finds the list
      // that CLI11 filled.
      const size_t k =
          static_cast<size_t>(std::find(knobNames.begin(), knobNames.end(), it->second) - knobNames.begin());
      // Put back into the NAME=VALUE form that --fault takes, so later code need not know which
      // way a knob was given.
      options->knobs.push_back(it->second + "=" + knobValues[k].at(index));
    }
  }
  std::string error;
  // Read before --card, --segment and --node are applied, so that those options override what the
  // file says.
  if (!configPath.empty() && !ReadConfigurationFile(configPath, options, &error)) {
    *problem = (error);
    return false;
  }
  if (!card.empty() && !ParseCard(card, &options->variant)) {
    *problem = ("--card is kt, ktx or ktx485, not " + card);
    return false;
  }
  if (!segment.empty()) {
    // The prefix is optional: D000 and 0xD000 name the same segment.
    std::string hex =
        segment.rfind("0x", 0) == 0 || segment.rfind("0X", 0) == 0 ? segment.substr(2) : segment;
    long n;
    if (!ParseNumber(hex, 16, 0xFFFF, &n)) {
      *problem = ("--segment takes a hexadecimal segment such as D000, not " + segment);
      return false;
    }
    options->segment = static_cast<uint16_t>(n);
  }
  // The name becomes part of a path under /dev/shm, and a slash would make it point into another
  // directory.
  if (options->name.empty() || options->name.find('/') != std::string::npos) {
    *problem = ("--name takes a plain name, not " + options->name);
    return false;
  }
  // The own node is written as the configuration writes it, octal on DH+.
  if (!nodeText.empty()) {
    // The base depends on the variant, so this must stay after both the configuration and --card
    // have settled it. The text 11 is node 9 on DH+ and node 11 on DH-485, and 9 is refused on
    // DH+.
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
    // The lower limit is tested only after ParseNumber has succeeded, since n is not set
    // otherwise.
    if (!ParseNumber(stepText, 10, kStandardStepUs, &n) || n < static_cast<long>(kFinestStepUs)) {
      *problem = "--step-us takes " + std::to_string(kFinestStepUs) + " to " + std::to_string(kStandardStepUs) +
                 " microseconds, not " + stepText;
      return false;
    }
    options->stepUs = static_cast<uint32_t>(n);
  }
  // Tested after the options, so that a wrong option is reported before a missing plant file.
  if (options->plantPath.empty()) {
    *problem = "no plant file given";
    return false;
  }
  // The card's knobs tried on a card model of their own, so that one the card would refuse is
  // refused with the command line; the network's take node numbers, checked once the plant's
  // stations are on it.
  std::vector<uint8_t> window(4096, 0);
  // The variant is final by now, which matters because the model is built for it. The model and
  // its window are dropped on return; only the verdict on the knobs is kept.
  sim::CardModel model(options->variant, window.data());
  for (const std::string& knob : options->knobs) {
    // The knobs are applied one after another to the same model, so each is judged with the
    // earlier ones already set, as it will be when main applies them.
    if (!IsNetworkKnob(knob.substr(0, knob.find('='))) && !model.SetKnob(CardModelKnob(knob), &error)) {
      *problem = "fault " + knob + ": " + error;
      return false;
    }
  }
  return true;
}

}  // namespace ktxsim
