// rukhost's command line, declared once with CLI11: the values it fills and the App that parses
// it. Apart from main so that the parse can be exercised without running a command.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "rukhost_commands.h"
#include "serve_command.h"

namespace rukhost {

// The command line's values. The gate options keep their CLI11 options: the order in which
// --type, --block and the addresses were given is read from the parse.

struct GateOptions {
  CLI::Option* type = nullptr;
  CLI::Option* block = nullptr;
  CLI::Option* count = nullptr;
  CLI::Option* arguments = nullptr;
  std::vector<std::string> types, blocks, counts, args;
  std::string format = "text";
};

struct CommandLine {
  CommonOptions common;
  bool startNoConnect = false;
  GateOptions parse, checkBlock, read, write;
  PollSettings poll;
  std::string pollLayout = "long";
  std::string pollFormat;
  std::string pollFile;
  DemoSettings demo;
  ServeOptions serve;
  std::string server;  // read, write, poll: through a running rukhost serve
  StationsSettings stations;
  std::string stationsFormat = "text";
  CheckSettings check;
  bool checkNoDriver = false;
  std::vector<std::string> helpTopic;
  double timeoutSeconds = 3;
};

// An option's value is never the next option: "--type --block 3" is refused, not read as a
// gate type "--block". Negative numbers stay values.
extern const CLI::Validator kNotAnOption;

// Declares every command and option on app, filling line when app parses.
void BuildCommandLine(CLI::App& app, CommandLine& line);

// Whether name is one of rukhost's commands (help's topics).
bool IsCommand(const std::string& name);

// A command's one line in the list of commands ("" for none).
std::string CommandSummary(const std::string& name);

// The refusal of a command line CLI11 could not parse, in rukhost's words.
std::string Refusal(CLI::App& app, const CLI::ParseError& e);

}  // namespace rukhost
