// Reading plant files (the format is described in plant.h) and building their stations.
#include "plant.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "station.h"

namespace sim {
namespace {

// Turns plant text into a checked Plant description, then fills a Station from one of its entries.
// ParsePlant hands each line to a PlantReader, which splits it into words, picks a handler by
// keyword and appends the result to the plant. The current station is shared state: file, set,
// live, mode, offline and turnaround lines apply to the latest station line. BuildStation replays
// those records into a Station in a fixed order: files, sets, live behaviours, then the station's
// settings. Both stop at the first problem and return false with the reason in *error, which must
// not be null.
struct SubElementName {
  const char* type;
  const char* name;
  int word;
  int bit;  // -1: the whole word
};

// Timer, counter and control words and bits, and the PID words a plant usually presets.
constexpr SubElementName kSubElements[] = {
    {.type = "T", .name = "CTL", .word = 0, .bit = -1},   {.type = "T", .name = "PRE", .word = 1, .bit = -1},
    {.type = "T", .name = "ACC", .word = 2, .bit = -1},   {.type = "T", .name = "EN", .word = 0, .bit = 15},
    {.type = "T", .name = "TT", .word = 0, .bit = 14},    {.type = "T", .name = "DN", .word = 0, .bit = 13},
    {.type = "C", .name = "CTL", .word = 0, .bit = -1},   {.type = "C", .name = "PRE", .word = 1, .bit = -1},
    {.type = "C", .name = "ACC", .word = 2, .bit = -1},   {.type = "C", .name = "CU", .word = 0, .bit = 15},
    {.type = "C", .name = "CD", .word = 0, .bit = 14},    {.type = "C", .name = "DN", .word = 0, .bit = 13},
    {.type = "C", .name = "OV", .word = 0, .bit = 12},    {.type = "C", .name = "UN", .word = 0, .bit = 11},
    {.type = "R", .name = "CTL", .word = 0, .bit = -1},   {.type = "R", .name = "LEN", .word = 1, .bit = -1},
    {.type = "R", .name = "POS", .word = 2, .bit = -1},   {.type = "R", .name = "EN", .word = 0, .bit = 15},
    {.type = "R", .name = "DN", .word = 0, .bit = 13},    {.type = "PD", .name = "SP", .word = 2, .bit = -1},
    {.type = "PD", .name = "KP", .word = 4, .bit = -1},   {.type = "PD", .name = "KI", .word = 6, .bit = -1},
    {.type = "PD", .name = "KD", .word = 8, .bit = -1},   {.type = "PD", .name = "PV", .word = 26, .bit = -1},
    {.type = "PD", .name = "OUT", .word = 30, .bit = -1},
};

std::string Upper(std::string text) {
  // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
  // char above 0x7F can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Matches upper case only, so callers pass text that has been through Upper.
bool IsKnownType(const std::string& type) {
  static const char* const kTypes[] = {"O", "I", "S", "B", "T", "C", "R", "N", "F", "ST", "PD"};
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

// Splits a line into words; a "quoted text" is one word (kept with its quotes). Fails on an
// unterminated quote.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* problem) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // A # ends the line here and also ends an unquoted word below, so N7#x yields the word N7.
    // Inside quotes it is ordinary text, because the quoted branch jumps straight to the closing
    // quote.
    if (c == '#') break;
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    std::string word;
    if (c == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        *problem = "a text is missing its closing quote";
        return false;
      }
      // The quotes stay on so that ParseValueFor can tell a text from a bare word. There is no
      // escape for a quote inside a text: the next quote ends it.
      word = line.substr(i, end - i + 1);
      i = end + 1;
    } else {
      // The loop takes at least one character, since spaces, # and a leading quote were handled
      // above; that guarantees the outer loop advances.
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != '#')
        word += line[i++];
    }
    words->push_back(word);
  }
  return true;
}

// Accepts the whole text or nothing, and leaves *value alone on failure. Base 0 lets the prefix
// choose the radix: 10, 012 and 0x0A all give 10, while 08 is refused because the octal scan stops
// at the 8. strtol also takes a leading sign, so callers that want bare digits check the first
// character themselves.
bool ParseInteger(const std::string& text, long minimum, long maximum, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it on success, so an older error
  // would otherwise look like a failure here.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 0);
  if (*end != '\0' || errno != 0 || v < minimum || v > maximum) return false;
  *value = v;
  return true;
}

bool ParseReal(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The self-comparison rejects NaN, and the bounds reject infinities. They also keep the value
  // within what a float can hold, which the narrowing casts in BuildStation rely on.
  if (*end != '\0' || !(v == v) || v > 3.4e38 || v < -3.4e38) return false;
  *value = v;
  return true;
}

// "N7", "ST9", "PD10": the file type and number.
bool ParseFileName(const std::string& text, std::string* type, int* number) {
  std::string t = Upper(text);
  size_t n = 0;
  while (n < t.size() && std::isalpha(static_cast<unsigned char>(t[n]))) ++n;
  *type = t.substr(0, n);
  long v;
  // The order of these tests matters: ParseInteger refuses an empty number before t[n] is looked
  // at. The digit test then refuses signs, so N+7 is not taken for N7.
  if (!IsKnownType(*type) || !ParseInteger(t.substr(n), 0, 999, &v) ||
      !std::isdigit(static_cast<unsigned char>(t[n])))
    return false;
  *number = static_cast<int>(v);
  return true;
}

// "N7:10", "N7:10/3", "T4:0.PRE", "T4:0.DN", "PD10:0.SP", "N7:0.2".
bool ParseAddress(const std::string& text, PlantAddress* address, std::string* problem) {
  // Upper-casing the copy makes addresses case-insensitive, while the messages quote the text as
  // it was written.
  std::string t = Upper(text);
  size_t colon = t.find(':');
  if (colon == std::string::npos || !ParseFileName(t.substr(0, colon), &address->type, &address->file)) {
    *problem = "\"" + text + "\" is not an address like N7:10, B3:0/5 or T4:0.PRE";
    return false;
  }
  std::string rest = t.substr(colon + 1);
  // The element number ends at the first dot or slash. T4:0.PRE/3 splits into element 0 and suffix
  // .PRE/3; with no mark, substr takes the whole rest.
  size_t mark = rest.find_first_of("./");
  long element;
  if (!ParseInteger(rest.substr(0, mark), 0, kPlantMaxElements - 1, &element) ||
      !std::isdigit(static_cast<unsigned char>(rest[0]))) {
    *problem = "\"" + text + "\": the element is not a number from 0 to 999";
    return false;
  }
  address->element = static_cast<int>(element);
  address->word = 0;
  // -1 means no bit was named, and it also lets the slash check below see whether a sub-element
  // name has already chosen one.
  address->bit = -1;
  std::string suffix = mark == std::string::npos ? "" : rest.substr(mark);
  if (!suffix.empty() && suffix[0] == '.') {
    size_t slash = suffix.find('/');
    // The name runs from after the dot up to the slash. For .PRE/3 the slash is at 4, so three
    // characters are taken.
    std::string name = suffix.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    long word;
    bool found = false;
    // A suffix that starts with a digit is a word number, here capped at the last word of the
    // longest element (PD, 82 words); the limit for the actual type is checked at the end. A
    // number out of range falls through to the name lookup and fails there.
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) &&
        ParseInteger(name, 0, 81, &word)) {
      address->word = static_cast<int>(word);
      found = true;
    } else {
      for (const SubElementName& s : kSubElements) {
        // The type must match as well as the name, since the same name occurs in several types.
        // T4:0.DN becomes word 0, bit 13, and T4:0.ACC becomes word 2 with no bit.
        if (address->type == s.type && name == s.name) {
          address->word = s.word;
          address->bit = s.bit;
          found = true;
        }
      }
    }
    if (!found) {
      *problem = "\"" + text + "\": " + address->type + " files have no sub-element " + name;
      return false;
    }
    suffix = slash == std::string::npos ? "" : suffix.substr(slash);
  }
  if (!suffix.empty()) {
    long bit;
    // A name that already stands for a bit cannot take another, so T4:0.DN/3 is refused while
    // T4:0.PRE/3 gives word 1, bit 3. suffix[1] is read only after ParseInteger has accepted a
    // non-empty number.
    if (suffix[0] != '/' || address->bit != -1 || !ParseInteger(suffix.substr(1), 0, 15, &bit) ||
        !std::isdigit(static_cast<unsigned char>(suffix[1]))) {
      *problem = "\"" + text + "\": a bit is /0 to /15";
      return false;
    }
    address->bit = static_cast<int>(bit);
  }
  // Catches numeric words beyond the type's size: T4:0.3 is refused because a T element has words
  // 0 to 2.
  if (address->word >= PlantWordsPerElement(address->type)) {
    *problem = "\"" + text + "\": " + address->type + " elements have " +
               std::to_string(PlantWordsPerElement(address->type)) + " word(s)";
    return false;
  }
  return true;
}

// One value for a word, float or text of the given file type.
bool ParseValueFor(const std::string& type, int word, int bit, const std::string& text, PlantValue* value,
                   std::string* problem) {
  // The address decides which kind of value is stored, not the look of the text; BuildStation
  // later picks the station's setter from that kind.
  if (type == "ST") {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
      *problem = "ST files take \"quoted\" texts, not " + text;
      return false;
    }
    value->kind = PlantValue::Kind::kText;
    // Dropping the two quotes leaves the text itself, so "" is a valid empty string.
    value->text = text.substr(1, text.size() - 2);
    if (value->text.size() > 82) {
      *problem = "a string element holds 82 characters, this text has " + std::to_string(value->text.size());
      return false;
    }
    return true;
  }
  // The bit test comes first: one bit of a float element is still a 0 or 1, not a real number.
  if (bit < 0 && PlantTypeIsFloat(type, word)) {
    value->kind = PlantValue::Kind::kReal;
    if (!ParseReal(text, &value->real)) {
      *problem = text + " is not a number";
      return false;
    }
    return true;
  }
  value->kind = PlantValue::Kind::kInteger;
  // The range covers both signed and unsigned readings of a word. BuildStation casts to uint16_t,
  // so -1 and 65535 store the same bits.
  long limitLow = bit >= 0 ? 0 : -32768, limitHigh = bit >= 0 ? 1 : 65535;
  if (!ParseInteger(text, limitLow, limitHigh, &value->integer)) {
    *problem = bit >= 0 ? "a bit is 0 or 1, not " + text : text + " is not a 16-bit integer";
    return false;
  }
  return true;
}

// Holds the state that one line leaves for the next: the current station, which once-only lines
// have been seen, and the line number used in messages. Lines must be fed in file order, followed
// by Finish. The Plant is not owned and must outlive the reader.
class PlantReader {
 public:
  PlantReader(const std::string& name, Plant* plant) : name_(name), plant_(plant) {}

  // Returns true for blank and comment-only lines, which yield no words. Keywords match in any
  // case, but messages show the word as written.
  bool Line(int number, const std::string& line, std::string* error) {
    number_ = number;
    std::vector<std::string> words;
    std::string problem;
    if (!SplitWords(line, &words, &problem)) return Fail(problem, error);
    if (words.empty()) return true;
    const std::string keyword = Upper(words[0]);
    if (keyword == "NETWORK") return Network(words, error);
    if (keyword == "LINK") return Link(words, error);
    if (keyword == "STATION") return StationLine(words, error);
    // Guards the handlers below, which use station_ unchecked. An unknown keyword before the first
    // station is reported here too.
    if (station_ == nullptr) return Fail("\"" + words[0] + "\" before the first station line", error);
    if (keyword == "FILE") return File(words, error);
    if (keyword == "SET") return Set(words, error);
    if (keyword == "LIVE") return Live(words, error);
    if (keyword == "MODE") {
      if (words.size() != 2 || (Upper(words[1]) != "PROGRAM" && Upper(words[1]) != "RUN"))
        return Fail("mode is \"mode run\" or \"mode program\"", error);
      station_->programMode = Upper(words[1]) == "PROGRAM";
      return true;
    }
    // Extra words after offline make this test fail, and the line ends in the unknown-line error.
    if (keyword == "OFFLINE" && words.size() == 1) {
      station_->offline = true;
      return true;
    }
    if (keyword == "TURNAROUND") {
      long ms;
      if (words.size() != 2 || !ParseInteger(words[1], 0, kPlantMaxTurnaroundMs, &ms))
        return Fail("a turnaround line is \"turnaround MS\", 0 to " + std::to_string(kPlantMaxTurnaroundMs),
                    error);
      station_->turnaroundMs = static_cast<int>(ms);
      return true;
    }
    return Fail("unknown line \"" + words[0] +
                    "\" (network, link, station, file, set, live, mode, offline, turnaround)",
                error);
  }

  // Checks what can be known only after the last line; its message therefore carries no line
  // number.
  bool Finish(std::string* error) {
    if (plant_->stations.empty()) {
      number_ = 0;
      *error = name_ + ": no station in the plant";
      return false;
    }
    return true;
  }

 private:
  bool Fail(const std::string& problem, std::string* error) {
    *error = name_ + ":" + std::to_string(number_) + ": " + problem;
    return false;
  }

  // Must come before the stations because the network decides how StationLine reads node numbers,
  // in octal or decimal, and which range and families it allows.
  bool Network(const std::vector<std::string>& words, std::string* error) {
    if (!plant_->stations.empty() || sawNetwork_)
      return Fail("the network line comes once, before the stations", error);
    std::string n = words.size() == 2 ? Upper(words[1]) : "";
    if (n == "DH+" || n == "DHPLUS") {
      plant_->network = PlantNetwork::kDhPlus;
    } else if (n == "DH-485" || n == "DH485") {
      plant_->network = PlantNetwork::kDh485;
    } else {
      return Fail("network is DH+ or DH-485", error);
    }
    sawNetwork_ = true;
    return true;
  }

  bool Link(const std::vector<std::string>& words, std::string* error) {
    if (!plant_->stations.empty() || sawLink_)
      return Fail("the link line comes once, before the stations", error);
    // A wrong word count becomes an empty mode, so it gets the same message as a misspelt one.
    std::string mode = words.size() == 2 ? Upper(words[1]) : "";
    if (mode != "INSTANT" && mode != "TIMED")
      return Fail("link is \"link timed\" or \"link instant\"", error);
    plant_->linkInstant = mode == "INSTANT";
    sawLink_ = true;
    return true;
  }

  bool StationLine(const std::vector<std::string>& words, std::string* error) {
    if (words.size() != 3)
      return Fail("a station line is \"station NODE FAMILY\", as in station 01 PLC-5", error);
    const std::string& nodeText = words[1];
    bool dh485 = plant_->network == PlantNetwork::kDh485;
    long node = -1;
    bool digits = !nodeText.empty();
    // Each character is checked against the network's digits first, because strtol would stop
    // quietly at a bad one: 18 on DH+ would read as octal 1.
    for (char c : nodeText)
      digits = digits && (dh485 ? std::isdigit(static_cast<unsigned char>(c)) : c >= '0' && c <= '7');
    // The base is explicit, so a leading zero does not change the radix: 10 is node 8 on DH+ and
    // node 10 on DH-485, and 010 on DH-485 is still 10. A number too long for strtol saturates and
    // fails the range check.
    if (digits) node = std::strtol(nodeText.c_str(), nullptr, dh485 ? 10 : 8);
    if (!digits || node < 0 || node > (dh485 ? 31 : 63)) {
      return Fail(dh485 ? "node " + nodeText + ": DH-485 nodes are 0 to 31 (decimal)"
                        : "node " + nodeText + ": DH+ nodes are 00 to 77 (octal)",
                  error);
    }
    // Nodes are compared as numbers, so 1 and 01 count as the same station.
    for (const PlantStation& s : plant_->stations)
      if (s.node == node)
        return Fail("node " + nodeText + " is already the station of line " + std::to_string(s.line), error);
    std::string family = Upper(words[2]);
    PlantStation station;
    station.node = static_cast<int>(node);
    station.line = number_;
    if (family == "PLC-5" || family == "PLC5") {
      if (dh485) return Fail("a PLC-5 is not a DH-485 station", error);
      station.family = PlantFamily::kPlc5;
    } else if (family == "SLC-500" || family == "SLC500" || family == "SLC") {
      station.family = PlantFamily::kSlc500;
    } else {
      return Fail("family " + words[2] + ": PLC-5 or SLC-500", error);
    }
    plant_->stations.push_back(station);
    // Taken afresh after the push_back, so growth of the list cannot leave station_ pointing at an
    // element's old place.
    station_ = &plant_->stations.back();
    return true;
  }

  bool File(const std::vector<std::string>& words, std::string* error) {
    PlantFile file;
    file.line = number_;
    if (words.size() < 3 || !ParseFileName(words[1], &file.type, &file.number))
      return Fail("a file line is \"file N7 ELEMENTS [= VALUES]\", with a type O I S B T C R N F ST PD",
                  error);
    if (file.type == "PD" && station_->family != PlantFamily::kPlc5)
      return Fail("PD files are PLC-5 only", error);
    // The file number alone must be unique within a station: N7 and B7 clash. FindFile and the
    // station's setters identify a file by number without its type.
    if (station_->FindFile(file.number) != nullptr)
      return Fail("file number " + std::to_string(file.number) + " is declared twice", error);
    long elements;
    if (!ParseInteger(words[2], 1, kPlantMaxElements, &elements))
      return Fail("file " + words[1] + ": " + words[2] + " elements, it takes 1 to " +
                      std::to_string(kPlantMaxElements),
                  error);
    file.elements = static_cast<int>(elements);
    if (words.size() > 3) {
      if (words[3] != "=") return Fail("initial values follow an \"=\"", error);
      // These elements have several words each, so one value per element would not say which word
      // it fills; set lines name the word or bit.
      if (file.type == "T" || file.type == "C" || file.type == "R" || file.type == "PD")
        return Fail(file.type + " elements take their values from set lines", error);
      // The first four words are the keyword, name, count and equals sign. For "file N7 10 = 1 2
      // 3" that leaves 7 - 4 = 3 values for elements 0 to 2; fewer values than elements is
      // allowed.
      if (static_cast<long>(words.size()) - 4 > elements)
        return Fail("more initial values than elements", error);
      for (size_t i = 4; i < words.size(); ++i) {
        PlantValue value;
        std::string problem;
        if (!ParseValueFor(file.type, 0, -1, words[i], &value, &problem)) return Fail(problem, error);
        file.initial.push_back(value);
      }
    }
    station_->files.push_back(file);
    return true;
  }

  // Adds to ParseAddress the checks that need the current station. The file must already be
  // declared, so set and live lines come after their file line.
  bool Address(const std::string& text, PlantAddress* address, std::string* error) {
    std::string problem;
    if (!ParseAddress(text, address, &problem)) return Fail(problem, error);
    const PlantFile* file = station_->FindFile(address->file);
    // The lookup goes by number alone, so the type is compared here: B7:0 is refused when file 7
    // is an N file.
    if (file == nullptr || file->type != address->type)
      return Fail(text + ": the station has no file " + address->type + std::to_string(address->file), error);
    if (address->element >= file->elements)
      return Fail(text + ": file " + address->type + std::to_string(address->file) + " has " +
                      std::to_string(file->elements) + " elements",
                  error);
    return true;
  }

  bool Set(const std::vector<std::string>& words, std::string* error) {
    PlantSet set;
    set.line = number_;
    if (words.size() != 4 || words[2] != "=") return Fail("a set line is \"set ADDRESS = VALUE\"", error);
    if (!Address(words[1], &set.address, error)) return false;
    std::string problem;
    // The parsed address drives the value check: T4:0.DN takes 0 or 1, T4:0.PRE a 16-bit integer,
    // and PD10:0.SP a real number.
    if (!ParseValueFor(set.address.type, set.address.word, set.address.bit, words[3], &set.value, &problem))
      return Fail(problem, error);
    station_->sets.push_back(set);
    return true;
  }

  bool Live(const std::vector<std::string>& words, std::string* error) {
    PlantLive live;
    live.line = number_;
    std::string kind = words.size() > 1 ? Upper(words[1]) : "";
    if (words.size() < 4 || words.size() > 5 || (kind != "COUNTER" && kind != "TIMER" && kind != "RAMP"))
      return Fail(
          "a live line is \"live counter|timer ADDRESS PERIOD-MS\" or \"live ramp ADDRESS PERIOD-MS [STEP]\"",
          error);
    if (!Address(words[2], &live.address, error)) return false;
    const std::string& type = live.address.type;
    // Only the element number is passed on to AddLive, so an address such as T4:0.ACC (word 2) or
    // N7:0/3 is refused rather than having its suffix ignored.
    if (live.address.word != 0 || live.address.bit != -1)
      return Fail(words[2] + ": live behaviour works on a whole element (" + type +
                      std::to_string(live.address.file) + ":" + std::to_string(live.address.element) + ")",
                  error);
    if (kind == "COUNTER") {
      live.kind = PlantLive::Kind::kCounter;
      if (type != "N" && type != "C") return Fail("a live counter counts an N word or a C element", error);
    } else if (kind == "TIMER") {
      live.kind = PlantLive::Kind::kTimer;
      if (type != "T") return Fail("a live timer is a T element", error);
    } else {
      live.kind = PlantLive::Kind::kRamp;
      if (type != "F") return Fail("a live ramp moves an F element", error);
    }
    long period;
    if (!ParseInteger(words[3], 1, 3600000, &period))
      return Fail("the period is 1 to 3600000 ms, not " + words[3], error);
    live.periodMs = static_cast<uint32_t>(period);
    if (words.size() == 5) {
      if (live.kind != PlantLive::Kind::kRamp)
        return Fail("a counter or timer steps by 1 each period; give no step", error);
      // Without a fifth word, live.step keeps the value it was constructed with. A negative step
      // parses too.
      if (!ParseReal(words[4], &live.step)) return Fail("the step is a number, not " + words[4], error);
    }
    station_->lives.push_back(live);
    return true;
  }

  std::string name_;
  Plant* plant_;
  // Null until the first station line; points into plant_->stations and is not owned.
  PlantStation* station_ = nullptr;
  // Records that the line was given, since the network value alone cannot tell a default from an
  // explicit choice.
  bool sawNetwork_ = false;
  bool sawLink_ = false;
  // Copied into each station, file, set and live record, so later messages can still name the
  // line.
  int number_ = 0;
};

}  // namespace

// The pointer refers into files; do not keep it across an addition to that list. Returns null when
// no file has the number.
const PlantFile* PlantStation::FindFile(int number) const {
  for (const PlantFile& f : files)
    if (f.number == number) return &f;
  return nullptr;
}

// Returns 0 for an unknown type, which makes every word index out of range for a caller testing
// word >= size.
int PlantWordsPerElement(const std::string& type) {
  if (type == "ST") return 42;
  if (type == "PD") return 82;
  if (type == "T" || type == "C" || type == "R") return 3;
  if (type == "F") return 2;
  return IsKnownType(type) ? 1 : 0;
}

// In a PD element words 0 and 1 are integers and the rest belongs to floats, so SP at word 2 takes
// a real number while a bare PD address takes an integer.
bool PlantTypeIsFloat(const std::string& type, int word) {
  return type == "F" || (type == "PD" && word >= 2);
}

// Writes at least two digits in the form StationLine reads for that network: node 9 is 09 on
// DH-485 and 11 on DH+.
std::string PlantNodeText(PlantNetwork network, int node) {
  char text[8];
  std::snprintf(text, sizeof text, network == PlantNetwork::kDh485 ? "%02d" : "%02o",
                static_cast<unsigned>(node));
  return text;
}

// Files go first because sets and live behaviours refer to them. A failure leaves the station
// partly filled. Messages carry the line number but not the plant's name, which is not passed in.
bool BuildStation(const PlantStation& plan, Station* station, std::string* error) {
  auto fail = [&](int line, const std::string& problem) {
    *error = "line " + std::to_string(line) + ": " + problem;
    return false;
  };
  for (const PlantFile& file : plan.files) {
    auto number = static_cast<uint16_t>(file.number);
    if (!station->AddFile(file.type, number, file.elements))
      return fail(file.line, "the station cannot hold a " + file.type + " file");
    for (size_t i = 0; i < file.initial.size(); ++i) {
      const PlantValue& v = file.initial[i];
      auto element = static_cast<uint16_t>(i);
      // The value's kind, fixed by ParseValueFor, picks the setter. Position in the list is the
      // element number, so the third value goes to element 2.
      bool ok = v.kind == PlantValue::Kind::kText ? station->SetString(number, element, v.text)
                : v.kind == PlantValue::Kind::kReal
                    ? station->SetFloat(number, element, static_cast<float>(v.real))
                    : station->SetWord(number, element, static_cast<uint16_t>(v.integer));
      if (!ok) return fail(file.line, "initial value " + std::to_string(i) + " does not fit the file");
    }
  }
  // Sets are applied after initial values and in file order, so a set overrides an initial value
  // and a later set overrides an earlier one for the same place.
  for (const PlantSet& set : plan.sets) {
    const PlantAddress& a = set.address;
    auto file = static_cast<uint16_t>(a.file);
    auto element = static_cast<uint16_t>(a.element);
    auto word = static_cast<uint16_t>(a.word);
    const PlantValue& v = set.value;
    bool ok;
    if (v.kind == PlantValue::Kind::kText) {
      ok = station->SetString(file, element, v.text);
    } else if (v.kind == PlantValue::Kind::kReal) {
      // Unlike initial values, a set passes the word as well, which a PD element needs to tell SP
      // at word 2 from KP at word 4.
      ok = station->SetFloat(file, element, word, static_cast<float>(v.real));
    } else if (a.bit >= 0) {
      ok = station->SetBit(file, element, word, a.bit, v.integer != 0);
    } else {
      ok = station->SetWord(file, element, word, static_cast<uint16_t>(v.integer));
    }
    if (!ok) return fail(set.line, "the value does not fit the station's data table");
  }
  for (const PlantLive& live : plan.lives) {
    Station::LiveKind kind = live.kind == PlantLive::Kind::kCounter ? Station::LiveKind::kCount
                             : live.kind == PlantLive::Kind::kTimer ? Station::LiveKind::kTime
                                                                    : Station::LiveKind::kRamp;
    if (!station->AddLive(kind, static_cast<uint16_t>(live.address.file),
                          static_cast<uint16_t>(live.address.element), live.periodMs,
                          static_cast<float>(live.step)))
      return fail(live.line, "the station refused the live behaviour");
  }
  station->SetProgramMode(plan.programMode);
  station->SetOnline(!plan.offline);
  // A negative value leaves the station's own turnaround in place; 0 is a real setting and is
  // passed on.
  if (plan.turnaroundMs >= 0) station->SetTurnaroundMs(static_cast<uint32_t>(plan.turnaroundMs));
  return true;
}

// Clears *plant first, so nothing from an earlier parse survives. After a failure it holds what
// was read before the bad line and should not be used. Line numbers start at 1, and name serves
// only as the prefix of messages.
bool ParsePlant(const std::string& text, const std::string& name, Plant* plant, std::string* error) {
  *plant = Plant{};
  PlantReader reader(name, plant);
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!reader.Line(number, line, error)) return false;
  }
  return reader.Finish(error);
}

}  // namespace sim
