// A simulated PLC-5 or SLC 500 station: a data table of typed files and the PCCC commands of
// its family, answered in its family's word order and refused as the real controller refuses.
//
// Words are kept as the station sends them in a read: a float in a PLC-5 file is its high
// word first, in an SLC 500 file its low word first; a string element (ST) is a length word and
// 82 characters, two to a word, the first character in the high byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

enum class Family { kPlc5, kSlc500 };

class Station {
 public:
  Station(uint8_t node, Family family) : node_(node), family_(family) {}

  uint8_t node() const { return node_; }
  Family family() const { return family_; }

  // Data table. Letters: O I S B T C R N F A ST, and PD on a PLC-5. AddFile creates the file
  // with every word 0, replacing a file of that number; false for a letter the family has not.
  bool AddFile(const std::string& letter, uint16_t number, int elements);
  bool RemoveFile(uint16_t number);
  bool HasFile(uint16_t number) const { return files_.count(number) != 0; }
  std::string FileLetter(uint16_t number) const;          // "" when there is no such file
  int Elements(uint16_t number) const;                    // 0 when there is no such file
  static int WordsPerElement(const std::string& letter);  // 0 for an unknown letter

  // Word sub of element (0 for one-word elements); 0 / false outside the data table.
  uint16_t Word(uint16_t file, uint16_t element, uint16_t sub = 0) const;
  bool SetWord(uint16_t file, uint16_t element, uint16_t sub, uint16_t value);
  bool SetWord(uint16_t file, uint16_t element, uint16_t value) { return SetWord(file, element, 0, value); }
  bool Bit(uint16_t file, uint16_t element, uint16_t sub, int bit) const;
  bool SetBit(uint16_t file, uint16_t element, uint16_t sub, int bit, bool on);
  // A float in two words from word sub of the element (F elements: sub 0; PD: the PID word).
  float Float(uint16_t file, uint16_t element, uint16_t sub = 0) const;
  bool SetFloat(uint16_t file, uint16_t element, float value) { return SetFloat(file, element, 0, value); }
  bool SetFloat(uint16_t file, uint16_t element, uint16_t sub, float value);
  // ST elements; a longer text is cut to 82 characters.
  std::string String(uint16_t file, uint16_t element) const;
  bool SetString(uint16_t file, uint16_t element, const std::string& text);

  // A station in program mode refuses writes with STS 0x70; an offline one never answers.
  void SetProgramMode(bool on) { programMode_ = on; }
  bool programMode() const { return programMode_; }
  void SetOnline(bool on) { online_ = on; }
  bool online() const { return online_; }

  // How long the station's processor takes between a command's arrival and its reply being
  // ready to send (the link adds the token and the wire, link_timing.h).
  static constexpr uint32_t kDefaultTurnaroundMs = 2;
  void SetTurnaroundMs(uint32_t ms) { turnaroundMs_ = ms; }
  uint32_t turnaroundMs() const { return turnaroundMs_; }

  // Live program, moved by Step: a counter's accumulator (or an integer word) counting up, a
  // timer timing to its preset and done, a float moving by a step, each once per period.
  enum class LiveKind { kCount, kTime, kRamp };
  bool AddLive(LiveKind kind, uint16_t file, uint16_t element, uint32_t periodMs, float step = 1.0f);
  void Step(uint32_t now);

  // One PCCC command frame (CMD first) in, its reply (CMD | 0x40, STS, TNS, EXT STS and data)
  // out; empty when the station does not answer at all.
  std::vector<uint8_t> Answer(const uint8_t* frame, size_t length);

 private:
  struct DataFile {
    std::string letter;
    int wordsPerElement = 1;
    int elements = 0;
    std::vector<uint16_t> words;
  };
  struct Live {
    LiveKind kind;
    uint16_t file, element;
    uint32_t periodMs;
    float step;
    bool started = false;
    uint32_t last = 0;
  };
  struct Outcome {
    uint8_t sts = 0;
    uint8_t extSts = 0;
    std::vector<uint8_t> data;
  };

  const DataFile* File(uint16_t number) const;
  DataFile* File(uint16_t number);
  bool WordIndex(uint16_t file, uint16_t element, uint16_t sub, size_t* index) const;
  Outcome Refuse(uint8_t sts, uint8_t extSts = 0) const;
  // Locates count words from word start of a file: 0 STS on success.
  Outcome Locate(uint16_t file, size_t start, size_t count, DataFile** target);

  Outcome WordRangeRead(const uint8_t* body, size_t length);
  Outcome WordRangeWrite(const uint8_t* body, size_t length);
  Outcome ReadModifyWrite(const uint8_t* body, size_t length);
  Outcome TypedRead(const uint8_t* body, size_t length);
  Outcome TypedWrite(const uint8_t* body, size_t length);
  Outcome MaskedBitWrite(const uint8_t* body, size_t length);

  uint8_t node_;
  Family family_;
  bool programMode_ = false;
  bool online_ = true;
  uint32_t turnaroundMs_ = kDefaultTurnaroundMs;
  std::map<uint16_t, DataFile> files_;
  std::vector<Live> live_;
};

}  // namespace sim
