// Checks of the files an engineer writes by hand: the instance configuration rukKT<NN>.int and
// gate lists. Each finding names file:line, what the driver will make of the line, and a hint.
// The configuration is read exactly as the driver reads it (blanks and bytes from 0x80 dropped,
// upper-cased, one separator skipped after every number), and the result is compared with what
// the line seems to say, so that a line the driver misreads is caught as well as one it refuses.
//
// How to use it (rukhost check, ktxsim --check --config, and rukhost at start-up):
//   ConfigurationReading config = ReadConfiguration(text);      // what the driver will read
//   std::vector<Finding> found = CheckConfiguration(text, "rukKT01.int", &config);
//   std::vector<Finding> gates = CheckGateList(text, "plant.gates", config);
//   for (const Finding& f : found) puts(f.Text().c_str());
//   exit status: FilesSayWhatTheySeem(found) ? 0 : 1
// Plain text in, findings out: no driver, no files opened here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rukhost {

struct Finding {
  enum class Severity {
    kError,    // the driver refuses the line, or reads it as something other than it seems
    kWarning,  // the driver reads it as written, but not as the writer probably meant
    kNote,     // harmless: the driver skips it (an empty line, a byte-order mark it drops)
  };
  std::string file;
  int line = 0;  // from 1; 0 for the file as a whole
  Severity severity = Severity::kError;
  std::string problem;
  std::string hint;
  // "rukKT01.int:2: error: ... (hint: ...)"
  std::string Text() const;
};

// Whether every finding is a note: exit 0 of a check.
bool FilesSayWhatTheySeem(const std::vector<Finding>& findings);

enum class Family { kNone, kPlc5, kSlc500 };
const char* FamilyName(Family family);  // "PLC5", "SLC500" (the configuration's spelling), ""

// What the driver reads from a configuration file.
struct ConfigurationReading {
  bool usable = false;  // the driver's start-up would accept it
  char cardLetter = 0;  // T, S, X or 4 (0: none)
  int cardType = -1;    // 0 KT, 1 KTX DH+, 2 KTX DH-485, 3 unsupported; -1 invalid
  bool dh485 = false;
  uint16_t segment = 0;
  uint16_t basePort = 0;
  int ownNode = 0;
  long baudSelector = 0;
  int maxNode = 0;
  int tries = 3;  // as the driver uses it: at least 3
  // Nodes with a node line the driver accepted, by node; on DH-485 every node 0..31 is SLC500.
  std::map<int, Family> families;
  std::map<int, int> nodeLines;  // the line that set each node's family
};

ConfigurationReading ReadConfiguration(const std::string& text);
std::vector<Finding> CheckConfiguration(const std::string& text, const std::string& fileName,
                                        ConfigurationReading* reading = nullptr);

// A gate list line: "ADDRESS [TYPE] [LABEL...]", '#' starts a comment. The address checks need
// the configuration (node numbering and families); the driver's own parse is not run here.
std::vector<Finding> CheckGateList(const std::string& text, const std::string& fileName,
                                   const ConfigurationReading& config);

// One address as typed on a command line or in a gate list: what the scanner would accept but
// read differently, and mistakes with a known cause (a '$' eaten by the shell). Empty when the
// address looks as the driver will read it.
struct AddressFinding {
  Finding::Severity severity = Finding::Severity::kError;
  std::string problem;
  std::string hint;
};
std::vector<AddressFinding> CheckAddressText(const std::string& address, const ConfigurationReading& config);

// The gate type a fixed-column address calls for by its columns (docs/addresses.md): "bit" when
// its bit columns are filled, "float" for an F file or a PID word, "string" for G, X and Y,
// "word" otherwise; "" for a text that is not in fixed-column shape. The form itself names no
// type, so a host that gives the wrong one has the address refused: this names the right one.
std::string FixedColumnGateType(const std::string& address, const ConfigurationReading& config);

}  // namespace rukhost
