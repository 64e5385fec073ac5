// Fuzz target for ktxsim's command line: the input split on NUL or newline is the argument list
// (an input naming --config is skipped: that option reads the file it names). Oracle: nothing is
// thrown and every refusal says why; an option that takes a value never takes a known option as
// it; an accepted command line to serve has a plant file, a plain name and a node of 0..255 (or
// none), and every knob it sets is one the card model accepts or a knob the network has (whose
// value, a node, is checked against the plant's stations).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "fuzz_arguments.h"
#include "ktxsim_options.h"
#include "network.h"

namespace {

[[noreturn]] void Broken(const std::string& what, const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += " [" + a + "]";
  std::fprintf(stderr, "ktxsim command line fuzz: %s (arguments:%.300s)\n", what.c_str(), line.c_str());
  std::abort();
}

std::set<std::string> OptionNames() {
  std::set<std::string> names = {"-h",      "--help",           "--list-faults", "--version", "-v",
                                 "--check", "--write-firmware", "--config",      "--card",    "--segment",
                                 "--node",  "--name",           "--file",        "--fault"};
  for (const ktxsim::CardKnob& knob : ktxsim::kCardKnobs) {
    names.insert(std::string("--") + knob.name);
    names.insert("--" + ktxsim::CardModelKnob(knob.name));  // the older spelling
  }
  for (const std::string& name : sim::Network::KnobNames()) names.insert("--" + name);
  return names;
}

bool IsOptionName(const std::string& value) {
  static const std::set<std::string> names = OptionNames();
  return value.size() > 1 && value[0] == '-' && names.count(value.substr(0, value.find('='))) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = fuzzinput::Arguments(data, size);
  for (const std::string& a : args)
    if (a.rfind("--config", 0) == 0) return 0;

  std::vector<std::string> argvText = {"ktxsim"};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  ktxsim::Options options;
  std::string problem;
  bool accepted = false;
  try {
    accepted = ktxsim::ParseOptions(static_cast<int>(argvText.size()), argv.data(), &options, &problem);
  } catch (const std::exception& e) {
    Broken(std::string("the parse threw ") + e.what(), args);
  } catch (...) {
    Broken("the parse threw something that is not an exception", args);
  }
  if (!accepted) {
    if (problem.empty()) Broken("a refusal without a reason", args);
    return 0;
  }
  for (const std::string* value : {&options.name, &options.file, &options.firmwareDir})
    if (IsOptionName(*value)) Broken("a value that is the option " + *value, args);
  for (const std::string& knob : options.knobs) {
    const size_t equals = knob.find('=');
    if (IsOptionName(knob) || (equals != std::string::npos && IsOptionName(knob.substr(equals + 1))))
      Broken("a knob that takes the option " + knob, args);
  }
  if (options.action != ktxsim::Action::kServe) return 0;
  if (options.plantPath.empty()) Broken("serving without a plant file", args);
  if (options.name.empty() || options.name.find('/') != std::string::npos)
    Broken("the name " + options.name, args);
  if (options.ownNode < -1 || options.ownNode > 255)
    Broken("the node " + std::to_string(options.ownNode), args);
  std::vector<uint8_t> window(4096, 0);
  sim::CardModel model(options.variant, window.data());
  for (const std::string& knob : options.knobs) {
    std::string error;
    if (!ktxsim::IsNetworkKnob(knob.substr(0, knob.find('='))) && !model.SetKnob(ktxsim::CardModelKnob(knob), &error))
      Broken("the card knob " + knob + " accepted, then refused: " + error, args);
  }
  return 0;
}
