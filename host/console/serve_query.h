// What the console reads out of a request's target: %-decoding, the query's parameters, the
// numbers in them, and a file range's first element (01$N7:0). No reader here overflows,
// however long the digits run: each is checked against its bounds as it grows.
#pragma once

#include <map>
#include <string>

namespace rukhost {

std::string PercentDecode(const std::string& text, bool plusIsSpace);
// "a=1&b=%24" into its parameters, %-decoded ('+' is a blank); a name given twice keeps its first
// value and is listed in *repeated (when not null).
std::map<std::string, std::string> ParseQuery(const std::string& query, std::string* repeated = nullptr);

// A decimal number of minimum..maximum, nothing else (no sign for a minimum of 0 or more, no
// blanks); empty text leaves *number as it is. False with the reason otherwise.
bool ParseNumberParameter(const std::string& text, long minimum, long maximum, const char* what, long* number,
                          std::string* reason);

// A file range "01$N7:0" split into what its addresses need: a node of one to three digits, a
// file type of N B F I O S A T C R PD ST, a file number of 0 to 999 (implied for I, O, S), an
// element of 0 to 999.
struct RangeStart {
  std::string node;
  std::string type;  // as written in an address: N, PD, ST
  char letter = 0;   // as the driver writes it: N, P for PD, G for ST
  int file = 0;
  int element = 0;
};
bool ParseRangeStart(const std::string& text, RangeStart* start);
// The block address of an element of an N, B, F, I, O, S or A file ("01N007000").
std::string FixedColumnAddress(const RangeStart& start, int element);
// An element of the range's file in the symbolic form ("01$T4:2"), which a sub-element follows.
std::string SymbolicAddress(const RangeStart& start, int element);

}  // namespace rukhost
