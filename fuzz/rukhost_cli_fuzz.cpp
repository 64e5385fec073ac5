// Fuzz target for rukhost's command line: the input split on NUL or newline is the argument list,
// parsed by the App rukhost declares (no command runs). Oracle: the parse throws nothing but
// CLI11's parse errors, and rukhost words every refusal; an option that takes a value never takes
// another option as it (the next argument a known option name, with or without "=VALUE"); a parse
// that succeeds names at most one command (none: rukhost shows its help), and that one is known.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "fuzz_arguments.h"
#include "rukhost_command_line.h"

namespace {

[[noreturn]] void Broken(const std::string& what, const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += " [" + a + "]";
  std::fprintf(stderr, "rukhost command line fuzz: %s (arguments:%.300s)\n", what.c_str(), line.c_str());
  std::abort();
}

// Every option name of the app and its commands, as given on a command line.
void CollectNames(const CLI::App* app, std::set<std::string>* names) {
  for (const CLI::Option* option : app->get_options()) {
    for (const std::string& n : option->get_lnames()) names->insert("--" + n);
    for (const std::string& n : option->get_snames()) names->insert("-" + n);
  }
  for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; }))
    CollectNames(sub, names);
}

bool IsOptionName(const std::string& value, const std::set<std::string>& names) {
  if (value.size() < 2 || value[0] != '-') return false;
  return names.count(value.substr(0, value.find('='))) != 0;
}

void CheckValues(const CLI::App* app, const std::set<std::string>& names,
                 const std::vector<std::string>& args) {
  for (const CLI::Option* option : app->get_options()) {
    const bool named = !option->get_lnames().empty() || !option->get_snames().empty();
    if (!named || option->get_type_size_max() == 0) continue;  // positionals and flags
    for (const std::string& value : option->results())
      if (IsOptionName(value, names)) Broken(option->get_name() + " took the option " + value, args);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = fuzzinput::Arguments(data, size);
  std::vector<std::string> argvText = {"rukhost"};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  CLI::App app{"", "rukhost"};
  rukhost::CommandLine line;
  rukhost::BuildCommandLine(app, line);
  std::set<std::string> names;
  CollectNames(&app, &names);
  try {
    app.parse(static_cast<int>(argvText.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    if (rukhost::Refusal(app, e).empty()) Broken("a refusal without words", args);
    return 0;
  } catch (const std::exception& e) {
    Broken(std::string("the parse threw ") + e.what(), args);
  } catch (...) {
    Broken("the parse threw something that is not an exception", args);
  }

  const std::vector<CLI::App*> commands = app.get_subcommands();
  if (commands.size() > 1)
    Broken("a parse naming " + std::to_string(commands.size()) + " commands: " + commands[0]->get_name() +
               ", " + commands[1]->get_name(),
           args);
  if (commands.size() == 1 && commands[0]->get_name() != "help" &&
      !rukhost::IsCommand(commands[0]->get_name()))
    Broken("an unknown command " + commands[0]->get_name(), args);
  CheckValues(&app, names, args);
  for (const CLI::App* command : commands) CheckValues(command, names, args);
  return 0;
}
