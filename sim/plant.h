// Plant files: the stations a simulated card finds on its network, their data tables, initial
// values and live behaviour, as a text file an engineer writes while commissioning.
//
//   # comment (to the end of the line)
//   network DH+                    DH+ (the default) or DH-485; must match the card
//   link instant                   replies at once (for tests); "link timed", the default,
//                                  models wire time, the token and turnarounds
//   station 01 PLC-5               node as in the gate addresses (octal on DH+, decimal on
//                                  DH-485) and family PLC-5 or SLC-500; what follows belongs
//                                  to this station up to the next station line
//     file N7 20 = 5 -3 0x7FFF     a data file: type and number, elements, initial values from
//                                  element 0 (integers; numbers for F; "quoted" texts for ST,
//                                  which cannot hold a quote themselves)
//     set T4:0.PRE = 100           one word, bit, float or string of a declared file
//     live counter N7:0 500        counts up by 1 every 500 ms (C files: the accumulator,
//                                  done at the preset)
//     live timer T4:0 100          accumulator +1 every 100 ms up to the preset, done, again
//     live ramp F8:0 200 0.5       float +0.5 every 200 ms (default step 1), back to 0 past 1000
//     mode program                 answers with "processor is in program mode" (default run)
//     offline                      off the link: nothing acknowledges, and the card answers
//                                  local STS 0x02 (link layer) after its retries
//     turnaround 5                 ms between a command's arrival and the reply being ready
//                                  (default 2)
//
// File types: O I S B T C R N F ST on both families, PD on a PLC-5. Sub-elements: PRE ACC for
// T and C, LEN POS for R, CTL for all three, SP KP KI KD PV OUT for PD, or a word number (.2).
// Errors name the line: "plant.txt:7: file N7: 20000 elements, at most 1000".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class PlantNetwork { kDhPlus, kDh485 };
enum class PlantFamily { kPlc5, kSlc500 };

// Where in a station's data table: file type and number, element, word in the element, bit.
struct PlantAddress {
  std::string type;  // O I S B T C R N F ST PD
  int file = 0;
  int element = 0;
  int word = 0;
  int bit = -1;  // -1: the whole word
};

struct PlantValue {
  enum class Kind { kInteger, kReal, kText };
  Kind kind = Kind::kInteger;
  long integer = 0;
  double real = 0;
  std::string text;
};

struct PlantFile {
  std::string type;
  int number = 0;
  int elements = 0;
  std::vector<PlantValue> initial;  // from element 0 on
  int line = 0;
};

struct PlantSet {
  PlantAddress address;
  PlantValue value;
  int line = 0;
};

struct PlantLive {
  enum class Kind { kCounter, kTimer, kRamp };
  Kind kind = Kind::kCounter;
  PlantAddress address;
  uint32_t periodMs = 0;
  double step = 1;
  int line = 0;
};

struct PlantStation {
  int node = 0;
  PlantFamily family = PlantFamily::kPlc5;
  bool programMode = false;
  bool offline = false;
  int turnaroundMs = -1;  // -1: the station's default
  std::vector<PlantFile> files;
  std::vector<PlantSet> sets;
  std::vector<PlantLive> lives;
  int line = 0;

  const PlantFile* FindFile(int number) const;
};

struct Plant {
  PlantNetwork network = PlantNetwork::kDhPlus;
  bool linkInstant = false;
  std::vector<PlantStation> stations;
};

constexpr int kPlantMaxElements = 1000;
constexpr int kPlantMaxTurnaroundMs = 10000;

// Reads a plant file's text. On failure *error is "<name>:<line>: <problem>".
bool ParsePlant(const std::string& text, const std::string& name, Plant* plant, std::string* error);

class Station;
// Creates the planned files in the station, presets its values and live behaviour, and sets its
// mode. The station must have the plan's node and family. Fails with "line N: ..." when the
// station refuses something the plan asks for.
bool BuildStation(const PlantStation& plan, Station* station, std::string* error);

// Words per element of a plant file type (ST: 42, PD: 82, T C R: 3, else 1); 0 if unknown.
int PlantWordsPerElement(const std::string& type);
// Whether the file type holds floats (F), texts (ST), or 16-bit words.
bool PlantTypeIsFloat(const std::string& type, int word);
// Node address as written in gate addresses: two octal digits on DH+, decimal on DH-485.
std::string PlantNodeText(PlantNetwork network, int node);

}  // namespace sim
