// Fuzz target for plant files: any text goes through the plant reader and, when it reads, every
// station is built from its plan and its live program run for a while. Oracles: a refusal
// names the file and a line of it ("fuzz.plant:<line>: ...") or the file alone; an accepted plant has node
// addresses its network can carry, files within their element limit, no more initial values
// than elements, and a station built from a plan holds the plan's files with the plan's initial
// values (where no set or live line touches the file).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plant.h"
#include "station.h"

namespace {

[[noreturn]] void Broken(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "plant fuzz: %s (text of %zu bytes: \"%.80s\")\n", what.c_str(), text.size(),
               text.c_str());
  std::abort();
}

// "<name>:<line>: <problem>" with a line of the text (or the one after its last), or
// "<name>: <problem>" for what no one line is to blame for.
bool NamesALine(const std::string& error, const std::string& name, const std::string& text) {
  if (error.compare(0, name.size() + 2, name + ": ") == 0) return error.size() > name.size() + 2;
  if (error.compare(0, name.size() + 1, name + ":") != 0) return false;
  size_t pos = name.size() + 1;
  long line = 0;
  size_t digits = 0;
  for (; pos < error.size() && error[pos] >= '0' && error[pos] <= '9' && digits < 9; ++pos, ++digits)
    line = line * 10 + (error[pos] - '0');
  if (digits == 0 || error.compare(pos, 2, ": ") != 0 || error.size() <= pos + 2) return false;
  long lines = 1;
  for (char c : text) lines += c == '\n';
  return line >= 1 && line <= lines;
}

bool TouchedByALine(const sim::PlantStation& plan, const sim::PlantFile& file) {
  for (const sim::PlantSet& set : plan.sets)
    if (set.address.file == file.number) return true;
  for (const sim::PlantLive& live : plan.lives)
    if (live.address.file == file.number) return true;
  return false;
}

void CheckInitialValues(const sim::PlantStation& plan, const sim::PlantFile& file,
                        const sim::Station& station, const std::string& text) {
  for (size_t i = 0; i < file.initial.size(); ++i) {
    const sim::PlantValue& v = file.initial[i];
    const auto element = static_cast<uint16_t>(i);
    const auto number = static_cast<uint16_t>(file.number);
    if (file.type == "ST") {
      if (v.kind == sim::PlantValue::Kind::kText && station.String(number, element) != v.text.substr(0, 82))
        Broken("station " + std::to_string(plan.node) + " ST" + std::to_string(file.number) + ":" +
                   std::to_string(i) + " is not its initial text",
               text);
    } else if (file.type == "F") {
      const double want = v.kind == sim::PlantValue::Kind::kReal ? v.real : static_cast<double>(v.integer);
      const float got = station.Float(number, element);
      if (std::isfinite(want) && std::fabs(want) < 1e30 &&
          !(std::fabs(got - static_cast<float>(want)) <= 0.0f))
        Broken("station " + std::to_string(plan.node) + " F" + std::to_string(file.number) + ":" +
                   std::to_string(i) + " is not its initial value",
               text);
    } else if (sim::PlantWordsPerElement(file.type) == 1 && v.kind == sim::PlantValue::Kind::kInteger) {
      if (station.Word(number, element) != static_cast<uint16_t>(v.integer))
        Broken("station " + std::to_string(plan.node) + " " + file.type + std::to_string(file.number) + ":" +
                   std::to_string(i) + " is not its initial value",
               text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string name = "fuzz.plant";
  sim::Plant plant;
  std::string error;
  if (!sim::ParsePlant(text, name, &plant, &error)) {
    if (!NamesALine(error, name, text)) Broken("refusal without its line: " + error, text);
    return 0;
  }
  const int highest = plant.network == sim::PlantNetwork::kDh485 ? 31 : 63;
  for (const sim::PlantStation& plan : plant.stations) {
    if (plan.node < 0 || plan.node > highest)
      Broken("node " + std::to_string(plan.node) + " off the network", text);
    for (const sim::PlantFile& file : plan.files) {
      if (file.elements < 1 || file.elements > sim::kPlantMaxElements)
        Broken("file of " + std::to_string(file.elements) + " elements", text);
      if (file.initial.size() > static_cast<size_t>(file.elements))
        Broken("more initial values than elements", text);
    }
    sim::Station station(static_cast<uint8_t>(plan.node),
                         plan.family == sim::PlantFamily::kPlc5 ? sim::Family::kPlc5 : sim::Family::kSlc500);
    if (!sim::BuildStation(plan, &station, &error)) {
      if (error.compare(0, 5, "line ") != 0) Broken("build refusal without its line: " + error, text);
      continue;
    }
    for (const sim::PlantFile& file : plan.files) {
      const auto number = static_cast<uint16_t>(file.number);
      if (!station.HasFile(number) || station.Elements(number) < file.elements)
        Broken("station " + std::to_string(plan.node) + " lacks its file " + file.type +
                   std::to_string(file.number),
               text);
      bool later = false;  // a later line of the plan may declare the same number again
      for (const sim::PlantFile& other : plan.files)
        later = later || (&other > &file && other.number == file.number);
      if (!later && !TouchedByALine(plan, file)) CheckInitialValues(plan, file, station, text);
    }
    // The live program over a minute and a half, across the clock's wrap.
    for (uint32_t t = 0; t < 90000; t += 250) station.Step(0xFFFF0000u + t);
  }
  return 0;
}
