// Writes the manual page of rukhost or ktxsim from the CLI11 declarations their --help comes from,
// so that the page and the help cannot drift apart. Run by the build; the Debian package installs
// what it writes.
// usage: manpage rukhost|ktxsim OUTPUT
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ktxsim_options.h"
#include "rukhost_command_line.h"
#include "rukktx_version.h"

namespace {

// Text as roff reads it: backslashes and hyphens escaped, a leading dot or quote protected.
std::string Roff(const std::string& text) {
  // Works one character at a time, so "a-b\c" becomes "a\-b\ec". Text already written as roff must
  // not go through here, or its own backslashes would be printed instead of obeyed.
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // A dot or quote opening a line would be taken as a roff request and the line lost from the
    // page; the zero-width \& makes ".nf" print as text.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    // Set again after each newline, so later lines of a multi-line usage are protected as well as
    // the first.
    lineStart = c == '\n';
  }
  return out;
}

// A block of help text: paragraphs kept, and lines indented in the help (examples) kept as they
// stand.
std::string Paragraphs(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  bool literal = false;
  while (std::getline(in, line)) {
    // Four leading spaces mark an example. An empty line does not count as indented, so two
    // examples with a blank line between them become two .nf blocks with a .PP between.
    const bool indented = line.rfind("    ", 0) == 0;
    if (indented && !literal) out += ".nf\n", literal = true;
    if (!indented && literal) out += ".fi\n", literal = false;
    if (line.empty())
      out += ".PP\n";
    else
      out += Roff(line) + "\n";
  }
  // Text may end inside an example; without this, the sections that follow would stay unfilled.
  if (literal) out += ".fi\n";
  return out;
}

// The usage lines at the head of a description, apart from the prose after them.
void SplitUsage(const std::string& description, std::string* usage, std::string* rest) {
  // The first blank line is the border: "U\n\nP" gives "U" and "P". With no blank line, end is
  // npos, so the whole description is usage and rest is empty.
  size_t end = description.find("\n\n");
  *usage = description.substr(0, end);
  *rest = end == std::string::npos ? "" : description.substr(end + 2);
}

// Short names come first, then long ones, joined as in "-h, --help"; CLI11 stores them without
// dashes.
std::string OptionName(const CLI::Option* option) {
  std::string names;
  for (const std::string& s : option->get_snames()) names += (names.empty() ? "-" : ", -") + s;
  for (const std::string& l : option->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
  return names;
}

// Every option CLI11 would list in the help (hidden ones not), each as a tagged paragraph.
std::string Options(const CLI::App* app, bool positionals) {
  std::string out;
  std::string group;
  for (const CLI::Option* option : app->get_options()) {
    // An empty group is how CLI11 marks a hidden option. Callers make one pass for positionals and
    // another for named options.
    if (option->get_group().empty() || option->get_positional() != positionals) continue;
    if (!positionals && option->get_group() != group && option->get_group() != "Options") {
      group = option->get_group();
      out += ".SS \"" + Roff(group) + "\"\n";
    }
    // .TP takes the next output line as the tag and what follows as its body, so the tag must stay
    // on one line.
    out += ".TP\n";
    // The type is shown only for options that take a value; a flag expects at most 0 values and
    // gets its names alone.
    const std::string type = option->get_type_name();
    if (positionals)
      out += "\\fI" + Roff(option->get_name()) + "\\fR\n";
    else
      out += "\\fB" + Roff(OptionName(option)) + "\\fR" +
             (type.empty() || option->get_expected_max() == 0 ? "" : " \\fI" + Roff(type) + "\\fR") + "\n";
    out += Roff(option->get_description()) + "\n";
  }
  return out;
}

// Already roff and appended without Roff(), so hyphens here are escaped by hand.
const char* const kEnvironment =
    ".SH ENVIRONMENT\n"
    ".TP\n\\fBRUKKTX_DEVICE\\fR\n"
    "the card memory the driver maps: a file such as /dev/shm/ktxsim\\-line1 that ktxsim serves "
    "(default /dev/mem)\n"
    ".TP\n\\fBRUKKTX_WINDIR\\fR\n"
    "stands for the Windows directory, under which the driver looks for KtBin or KtxBin first\n"
    ".TP\n\\fBRUKKTX_POLL_STEP_MS\\fR\n"
    "a whole number of 1 to 10: how often the driver looks at the card's mailboxes (default 10 ms)\n";

std::string Header(const char* name, const std::string& summary) {
  std::string upper;
  for (const char* p = name; *p != '\0'; ++p) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return ".TH " + upper + " 1 \"\" \"rukktx " + std::string(rukktx::kVersion) + "\" \"rukktx workbench\"\n" +
         ".SH NAME\n" + name + " \\- " + Roff(summary) + "\n";
}

std::string RukhostPage() {
  CLI::App app{"", "rukhost"};
  rukhost::CommandLine line;
  rukhost::BuildCommandLine(app, line);
  std::string usage, rest;
  SplitUsage(app.get_description(), &usage, &rest);
  std::string out = Header("rukhost", "stand-in host and commissioning tool for the rukktx KT/KTX driver");
  // Drops whatever precedes the program name. The usage must contain that name, since substr
  // throws on npos.
  out += ".SH SYNOPSIS\n.nf\n" + Roff(usage.substr(usage.find("rukhost"))) + "\n.fi\n";
  out += ".SH DESCRIPTION\n" + Paragraphs(rest);
  out += ".SH OPTIONS\n" + Options(&app, false);
  out += ".SH COMMANDS\n";
  // The filter accepts every declared subcommand; CLI11's call without one returns only parsed
  // subcommands, and nothing is parsed here.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (!rukhost::IsCommand(sub->get_name())) continue;
    // Overwrites usage and rest, so the program's own synopsis and description must already be in
    // out.
    SplitUsage(sub->get_description(), &usage, &rest);
    out += ".SS \"" + sub->get_name() + "\"\n" + Roff(rukhost::CommandSummary(sub->get_name())) + ".\n.PP\n";
    out += ".nf\n" + Roff(usage.substr(usage.find("rukhost"))) + "\n.fi\n.PP\n" + Paragraphs(rest);
    out += Options(sub, true) + Options(sub, false);
    if (!sub->get_footer().empty()) out += ".PP\n" + Paragraphs(sub->get_footer());
  }
  out += ".SH NOTES\n" + Paragraphs(app.get_footer());
  out += kEnvironment;
  out += ".TP\n\\fBRUKHOST_TOKEN\\fR\nthe token read, write and poll \\-\\-server present to a console "
         "started with \\-\\-token\\-file\n";
  out += ".SH SEE ALSO\n\\fBktxsim\\fR(1); /usr/share/doc/rukktx\\-workbench/examples\n";
  return out;
}

std::string KtxsimPage() {
  ktxsim::Options options;
  ktxsim::CommandLineValues values;
  values.options = &options;
  CLI::App app{"", "ktxsim"};
  ktxsim::DeclareCommandLine(app, values);
  std::string usage, rest;
  SplitUsage(app.get_description(), &usage, &rest);
  std::string out = Header("ktxsim", "simulated KT/KTX card with PLC-5 and SLC 500 stations, served in real time");
  // Each usage line is cut separately at the program name, so every line must contain it; "usage:
  // ktxsim A" becomes "ktxsim A". Each ends in a newline, so .fi below needs none before it.
  std::string synopsis;
  std::istringstream lines(usage);
  std::string l;
  while (std::getline(lines, l)) synopsis += l.substr(l.find("ktxsim")) + "\n";
  out += ".SH SYNOPSIS\n.nf\n" + Roff(synopsis) + ".fi\n";
  out += ".SH DESCRIPTION\n" + Paragraphs(rest);
  out += ".SH ARGUMENTS\n" + Options(&app, true);
  out += ".SH OPTIONS\n" + Options(&app, false);
  out += ".SH NOTES\n" + Paragraphs(app.get_footer());
  out += kEnvironment;
  out += ".SH SEE ALSO\n\\fBrukhost\\fR(1)\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when present. Past this check, a name other
  // than rukhost can only be ktxsim.
  if (argc != 3 || (std::string(argv[1]) != "rukhost" && std::string(argv[1]) != "ktxsim")) {
    std::fprintf(stderr, "usage: manpage rukhost|ktxsim OUTPUT\n");
    return 2;
  }
  const std::string page = std::string(argv[1]) == "rukhost" ? RukhostPage() : KtxsimPage();
  std::ofstream out(argv[2], std::ios::binary);
  out << page;
  return out.good() ? 0 : 1;
}
