// The simulated station's data table and its answers to PCCC commands.
#include "station.h"

#include <cstring>

#include "pccc.h"

namespace sim {
namespace {

// Keeps a station's data table as numbered files of 16-bit words and answers PCCC command frames
// from it. Answer checks the frame, picks a handler by family and function code, and wraps the
// handler's Outcome in a reply. The handlers decode an address, flatten it to a word index, let
// Locate check the range and then copy or change words. Step alters the same words as time passes,
// for the entries registered with AddLive, whose files must exist by then. The direct accessors
// such as Word and SetFloat work on this storage too, so a command sees whatever was stored last.
struct FileKind {
  const char* letter;
  int wordsPerElement;
  uint8_t slcType;  // the SLC 500 file type byte
  bool plc5Only;
};

// Sizes and type bytes for the whole station come from this table. ST takes 42 words: one for the
// length and 41 holding two characters each. The zero type byte of PD is not matched against a
// typed command, because AddFile refuses PD outside a PLC-5 and typed commands are served only on
// an SLC 500.
constexpr FileKind kFileKinds[] = {
    {.letter = "O", .wordsPerElement = 1, .slcType = 0x8B, .plc5Only = false},
    {.letter = "I", .wordsPerElement = 1, .slcType = 0x8C, .plc5Only = false},
    {.letter = "S", .wordsPerElement = 1, .slcType = 0x84, .plc5Only = false},
    {.letter = "B", .wordsPerElement = 1, .slcType = 0x85, .plc5Only = false},
    {.letter = "T", .wordsPerElement = 3, .slcType = 0x86, .plc5Only = false},
    {.letter = "C", .wordsPerElement = 3, .slcType = 0x87, .plc5Only = false},
    {.letter = "R", .wordsPerElement = 3, .slcType = 0x88, .plc5Only = false},
    {.letter = "N", .wordsPerElement = 1, .slcType = 0x89, .plc5Only = false},
    {.letter = "F", .wordsPerElement = 2, .slcType = 0x8A, .plc5Only = false},
    {.letter = "A", .wordsPerElement = 1, .slcType = 0x8E, .plc5Only = false},
    {.letter = "ST", .wordsPerElement = 42, .slcType = 0x8D, .plc5Only = false},
    {.letter = "PD", .wordsPerElement = 82, .slcType = 0x00, .plc5Only = true},
};

const FileKind* KindOf(const std::string& letter) {
  for (const FileKind& kind : kFileKinds)
    if (letter == kind.letter) return &kind;
  return nullptr;
}

constexpr int kStringChars = 82;
// Bits of word 0, the control word, in a timer or counter element; the preset and accumulator
// follow as words 1 and 2.
constexpr uint16_t kTimerEnable = 0x8000, kTimerTiming = 0x4000, kDone = 0x2000;
constexpr uint16_t kPresetWord = 1, kAccumulatorWord = 2;
constexpr float kRampWrap = 1000.0f;

// Copies the bytes, because reading a float through an integer pointer is undefined behaviour in
// C++.
uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float BitsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Tells which function codes program mode blocks. A write code of the other family gives false
// here and ends as an illegal command in Answer.
bool IsWrite(uint8_t fnc, Family family) {
  if (family == Family::kPlc5) return fnc == pccc::kWordRangeWrite || fnc == pccc::kReadModifyWrite;
  return fnc == pccc::kTypedWrite || fnc == pccc::kMaskedBitWrite;
}

}  // namespace

int Station::WordsPerElement(const std::string& letter) {
  const FileKind* kind = KindOf(letter);
  return kind != nullptr ? kind->wordsPerElement : 0;
}

// Adding a number that already exists replaces that file, and its old contents are lost. Zero
// elements are allowed: the file then exists but has no word to address.
bool Station::AddFile(const std::string& letter, uint16_t number, int elements) {
  const FileKind* kind = KindOf(letter);
  if (kind == nullptr || elements < 0) return false;
  if (kind->plc5Only && family_ != Family::kPlc5) return false;
  DataFile file;
  file.letter = kind->letter;
  file.wordsPerElement = kind->wordsPerElement;
  file.elements = elements;
  file.words.assign(static_cast<size_t>(elements) * static_cast<size_t>(kind->wordsPerElement), 0);
  files_[number] = std::move(file);
  return true;
}

bool Station::RemoveFile(uint16_t number) { return files_.erase(number) != 0; }

std::string Station::FileLetter(uint16_t number) const {
  const DataFile* file = File(number);
  return file != nullptr ? file->letter : std::string();
}

int Station::Elements(uint16_t number) const {
  const DataFile* file = File(number);
  return file != nullptr ? file->elements : 0;
}

const Station::DataFile* Station::File(uint16_t number) const {
  auto it = files_.find(number);
  return it != files_.end() ? &it->second : nullptr;
}

Station::DataFile* Station::File(uint16_t number) {
  auto it = files_.find(number);
  return it != files_.end() ? &it->second : nullptr;
}

// Flattens an address to an index into the file's words: T4:2.ACC is 2 * 3 + 2 = 8. Only the end
// of the file bounds the result, so a sub beyond its own element reaches into the following ones.
// *index is left untouched on failure.
bool Station::WordIndex(uint16_t file, uint16_t element, uint16_t sub, size_t* index) const {
  const DataFile* f = File(file);
  if (f == nullptr) return false;
  size_t i = static_cast<size_t>(element) * static_cast<size_t>(f->wordsPerElement) + sub;
  if (i >= f->words.size()) return false;
  *index = i;
  return true;
}

// An address outside the table reads as 0, which a caller cannot tell from a stored 0.
uint16_t Station::Word(uint16_t file, uint16_t element, uint16_t sub) const {
  size_t i;
  return WordIndex(file, element, sub, &i) ? File(file)->words[i] : 0;
}

bool Station::SetWord(uint16_t file, uint16_t element, uint16_t sub, uint16_t value) {
  size_t i;
  if (!WordIndex(file, element, sub, &i)) return false;
  File(file)->words[i] = value;
  return true;
}

bool Station::Bit(uint16_t file, uint16_t element, uint16_t sub, int bit) const {
  return bit >= 0 && bit < 16 && (Word(file, element, sub) >> bit & 1) != 0;
}

bool Station::SetBit(uint16_t file, uint16_t element, uint16_t sub, int bit, bool on) {
  size_t i;
  if (bit < 0 || bit >= 16 || !WordIndex(file, element, sub, &i)) return false;
  uint16_t& word = File(file)->words[i];
  const auto mask = static_cast<uint16_t>(1u << bit);
  word = static_cast<uint16_t>(on ? word | mask : word & ~mask);
  return true;
}

// Asks for the index of the second word, so that one check covers both halves. The families order
// them differently: 1.0 is 0x3F800000, kept as 0x3F80, 0x0000 on a PLC-5 and as 0x0000, 0x3F80 on
// an SLC 500.
float Station::Float(uint16_t file, uint16_t element, uint16_t sub) const {
  size_t i;
  if (!WordIndex(file, element, static_cast<uint16_t>(sub + 1), &i)) return 0.0f;
  const std::vector<uint16_t>& words = File(file)->words;
  uint32_t first = words[i - 1], second = words[i];
  return BitsFloat(family_ == Family::kPlc5 ? first << 16 | second : second << 16 | first);
}

bool Station::SetFloat(uint16_t file, uint16_t element, uint16_t sub, float value) {
  size_t i;
  if (!WordIndex(file, element, static_cast<uint16_t>(sub + 1), &i)) return false;
  std::vector<uint16_t>& words = File(file)->words;
  uint32_t bits = FloatBits(value);
  auto high = static_cast<uint16_t>(bits >> 16), low = static_cast<uint16_t>(bits & 0xFFFF);
  words[i - 1] = family_ == Family::kPlc5 ? high : low;
  words[i] = family_ == Family::kPlc5 ? low : high;
  return true;
}

std::string Station::String(uint16_t file, uint16_t element) const {
  const DataFile* f = File(file);
  if (f == nullptr || f->letter != "ST" || element >= f->elements) return std::string();
  const uint16_t* words = &f->words[static_cast<size_t>(element) * f->wordsPerElement];
  // The length word is ordinary data that a command can overwrite with any value, so it is capped
  // here to keep the loop inside the element.
  int length = words[0] > kStringChars ? kStringChars : words[0];
  std::string text;
  for (int c = 0; c < length; ++c) {
    uint16_t word = words[1 + c / 2];
    text += static_cast<char>(c % 2 == 0 ? word >> 8 : word & 0xFF);
  }
  return text;
}

// Stores the length, then two characters to a word with the first in the high byte: "ABC" becomes
// 3, 0x4142, 0x4300. Text beyond 82 characters is cut off and the call still succeeds.
bool Station::SetString(uint16_t file, uint16_t element, const std::string& text) {
  DataFile* f = File(file);
  if (f == nullptr || f->letter != "ST" || element >= f->elements) return false;
  uint16_t* words = &f->words[static_cast<size_t>(element) * f->wordsPerElement];
  size_t length = text.size() > kStringChars ? kStringChars : text.size();
  // Clears the whole element, so a shorter text leaves no remains of a longer one.
  for (int w = 0; w < f->wordsPerElement; ++w) words[w] = 0;
  words[0] = static_cast<uint16_t>(length);
  for (size_t c = 0; c < length; ++c) {
    auto ch = static_cast<uint8_t>(text[c]);
    uint16_t& word = words[1 + c / 2];
    word = static_cast<uint16_t>(c % 2 == 0 ? (word & 0x00FF) | ch << 8 : (word & 0xFF00) | ch);
  }
  return true;
}

// Keeps the file's number rather than a pointer, so Step looks the file up afresh on each tick. A
// zero period is refused because the loop in Step would never end with it.
bool Station::AddLive(LiveKind kind, uint16_t file, uint16_t element, uint32_t periodMs, float step) {
  const DataFile* f = File(file);
  if (f == nullptr || periodMs == 0 || element >= f->elements) return false;
  if (kind == LiveKind::kTime && f->letter != "T") return false;
  if (kind == LiveKind::kRamp && f->letter != "F") return false;
  if (kind == LiveKind::kCount && f->letter != "C" && f->letter != "N") return false;
  live_.push_back({kind, file, element, periodMs, step});
  return true;
}

void Station::Step(uint32_t now) {
  for (Live& live : live_) {
    // The first call only notes the time, so periods count from the first Step and not from
    // AddLive.
    if (!live.started) {
      live.started = true;
      live.last = now;
      continue;
    }
    // Catches up on all periods that have passed and carries the rest over. With a period of 500
    // and last at 1000, a call at 2100 ticks twice and leaves last at 2000. The unsigned
    // subtraction stays right when the millisecond clock wraps past zero.
    while (now - live.last >= live.periodMs) {
      live.last += live.periodMs;
      if (live.kind == LiveKind::kRamp) {
        float value = Float(live.file, live.element) + live.step;
        // Exactly 1000 is still stored; the first value above it becomes 0.
        SetFloat(live.file, live.element, value > kRampWrap ? 0.0f : value);
      } else if (FileLetter(live.file) == "N") {
        SetWord(live.file, live.element, static_cast<uint16_t>(Word(live.file, live.element) + 1));
      } else {
        const auto preset = Word(live.file, live.element, kPresetWord);
        auto accumulator = static_cast<uint16_t>(Word(live.file, live.element, kAccumulatorWord) + 1);
        uint16_t control = Word(live.file, live.element, 0);
        if (live.kind == LiveKind::kTime) {
          // A timer that is done starts timing again, so a poll always sees it move.
          if ((control & kDone) != 0) accumulator = 0;
          // A timer's control word is rebuilt on each tick, while a counter below keeps its other
          // bits. With a preset of 3 the accumulator runs 1, 2, 3 (done), then 0 (timing), 1 and
          // so on.
          control = static_cast<uint16_t>(kTimerEnable | (accumulator >= preset ? kDone : kTimerTiming));
        } else if (accumulator >= preset) {
          control = static_cast<uint16_t>(control | kDone);
        }
        SetWord(live.file, live.element, kAccumulatorWord, accumulator);
        SetWord(live.file, live.element, 0, control);
      }
    }
  }
}

Station::Outcome Station::Refuse(uint8_t sts, uint8_t extSts) const {
  Outcome out;
  out.sts = sts;
  out.extSts = extSts;
  return out;
}

// Checks that count words from start lie within the file, and sets *target only on success.
// Comparing start first keeps the subtraction from wrapping: in a file of 20 words, start 18 with
// count 3 is refused because only 2 remain. An sts of 0 in the result means the range is good.
Station::Outcome Station::Locate(uint16_t file, size_t start, size_t count, DataFile** target) {
  DataFile* f = File(file);
  if (f == nullptr) return Refuse(pccc::kStsExtended, pccc::kExtAddressUnusable);
  if (start > f->words.size() || count > f->words.size() - start)
    return Refuse(pccc::kStsExtended, pccc::kExtWrongSize);
  *target = f;
  return Outcome{};
}

std::vector<uint8_t> Station::Answer(const uint8_t* frame, size_t length) {
  // Silence, an empty result, is kept for an offline station and for frames too short to hold the
  // header that a reply echoes. A frame that ends right before its function code is still
  // answered, with an illegal command status.
  if (!online_ || length < pccc::kFncOffset) return {};
  Outcome out;
  const uint8_t fnc = length > pccc::kFncOffset ? frame[pccc::kFncOffset] : 0;
  const uint8_t* body = frame + pccc::kBodyOffset;
  const size_t bodyLength = length > pccc::kBodyOffset ? length - pccc::kBodyOffset : 0;
  if (frame[pccc::kCmdOffset] != pccc::kCommand || length <= pccc::kFncOffset) {
    out = Refuse(pccc::kStsIllegalCommand);
  } else if (programMode_ && IsWrite(fnc, family_)) {
    out = Refuse(pccc::kStsProgramMode);
  } else if (family_ == Family::kPlc5 && fnc == pccc::kWordRangeRead) {
    out = WordRangeRead(body, bodyLength);
  } else if (family_ == Family::kPlc5 && fnc == pccc::kWordRangeWrite) {
    out = WordRangeWrite(body, bodyLength);
  } else if (family_ == Family::kPlc5 && fnc == pccc::kReadModifyWrite) {
    out = ReadModifyWrite(body, bodyLength);
  } else if (family_ == Family::kSlc500 && fnc == pccc::kTypedRead) {
    out = TypedRead(body, bodyLength);
  } else if (family_ == Family::kSlc500 && fnc == pccc::kTypedWrite) {
    out = TypedWrite(body, bodyLength);
  } else if (family_ == Family::kSlc500 && fnc == pccc::kMaskedBitWrite) {
    out = MaskedBitWrite(body, bodyLength);
  } else {
    out = Refuse(pccc::kStsIllegalCommand);
  }

  // The transaction bytes are copied back unchanged, so the sender can match the reply to its
  // command.
  std::vector<uint8_t> reply = {static_cast<uint8_t>(frame[pccc::kCmdOffset] | pccc::kReplyBit), out.sts,
                                frame[pccc::kTnsOffset], frame[pccc::kTnsOffset + 1]};
  // The extra status byte is present only with the extended status, and comes before any data.
  if (out.sts == pccc::kStsExtended) reply.push_back(out.extSts);
  reply.insert(reply.end(), out.data.begin(), out.data.end());
  return reply;
}

namespace {

// PLC-5 system address in logical binary form: a mask of the levels that follow (bit 0 the
// data table section, bit 1 the file, bit 2 the element, bit 3 the sub-element).
struct Plc5Address {
  bool ok = false;
  // File 0 is a valid number, so whether a file level was present at all needs its own flag.
  bool hasFile = false;
  uint16_t file = 0, element = 0, sub = 0;
};

// Reads the levels in mask order; a level left out stays 0. Mask 0x06 carries file and element
// only, so sub is 0. A mask with any high bit set returns with ok false and nothing further read,
// so callers must test ok before using the fields.
Plc5Address ReadPlc5Address(pccc::BodyReader& in) {
  Plc5Address address;
  const uint8_t mask = in.Byte();
  if ((mask & 0xF0) != 0) return address;
  // The section value is dropped, but it must be read to reach the file number behind it.
  if (mask & 0x01) in.AddressValue();
  if (mask & 0x02) address.file = in.AddressValue(), address.hasFile = true;
  if (mask & 0x04) address.element = in.AddressValue();
  if (mask & 0x08) address.sub = in.Byte();  // the driver writes it as one byte, never escaped
  address.ok = !in.failed();
  return address;
}

// Sends words low byte first: 0x1234 goes out as 0x34, 0x12. An odd byte count ends with the low
// byte of the last word. The caller must have checked the range.
void AppendWords(std::vector<uint8_t>& data, const std::vector<uint16_t>& words, size_t start, size_t bytes) {
  for (size_t b = 0; b < bytes; ++b) {
    uint16_t word = words[start + b / 2];
    data.push_back(static_cast<uint8_t>(b % 2 == 0 ? word & 0xFF : word >> 8));
  }
}

// The reverse of AppendWords: bytes 0x34, 0x12 are stored as 0x1234. An odd last byte would be
// dropped, which is why the write handlers refuse odd sizes beforehand.
void StoreBytes(std::vector<uint16_t>& words, size_t start, const uint8_t* bytes, size_t count) {
  for (size_t w = 0; w < count / 2; ++w)
    words[start + w] = static_cast<uint16_t>(bytes[2 * w] | bytes[2 * w + 1] << 8);
}

}  // namespace

Station::Outcome Station::WordRangeRead(const uint8_t* body, size_t length) {
  pccc::BodyReader in(body, length);
  const uint16_t packetOffset = in.Word();
  in.Word();  // total transaction
  Plc5Address address = ReadPlc5Address(in);
  const uint8_t size = in.Byte();
  if (!address.ok || in.failed()) return Refuse(pccc::kStsIllegalCommand);
  if (!address.hasFile) return Refuse(pccc::kStsExtended, pccc::kExtAddressUnusable);
  const DataFile* f = File(address.file);
  if (f == nullptr) return Refuse(pccc::kStsExtended, pccc::kExtAddressUnusable);
  // The packet offset counts words, not bytes, and is added to the flattened address: element 10
  // of an N file with offset 5 starts at word 15.
  size_t start = static_cast<size_t>(address.element) * f->wordsPerElement + address.sub + packetOffset;
  DataFile* target = nullptr;
  // The size is in bytes and rounds up to words, so 5 bytes need 3 words within the file.
  Outcome out = Locate(address.file, start, (size + 1u) / 2u, &target);
  if (out.sts != 0) return out;
  AppendWords(out.data, target->words, start, size);
  return out;
}

Station::Outcome Station::WordRangeWrite(const uint8_t* body, size_t length) {
  pccc::BodyReader in(body, length);
  const uint16_t packetOffset = in.Word();
  in.Word();  // total transaction
  Plc5Address address = ReadPlc5Address(in);
  if (!address.ok || in.failed()) return Refuse(pccc::kStsIllegalCommand);
  if (!address.hasFile) return Refuse(pccc::kStsExtended, pccc::kExtAddressUnusable);
  // This command carries no size byte after its address; whatever is left of the body is the data.
  const size_t bytes = in.Remaining();
  const DataFile* f = File(address.file);
  if (f == nullptr) return Refuse(pccc::kStsExtended, pccc::kExtAddressUnusable);
  if (bytes % 2 != 0) return Refuse(pccc::kStsExtended, pccc::kExtWrongSize);
  size_t start = static_cast<size_t>(address.element) * f->wordsPerElement + address.sub + packetOffset;
  DataFile* target = nullptr;
  Outcome out = Locate(address.file, start, bytes / 2, &target);
  if (out.sts != 0) return out;
  StoreBytes(target->words, start, in.Here(), bytes);
  return out;
}

Station::Outcome Station::ReadModifyWrite(const uint8_t* body, size_t length) {
  pccc::BodyReader in(body, length);
  // One or more sets of address, AND mask and OR mask; all are checked before any is applied.
  struct Set {
    DataFile* file;
    size_t index;
    uint16_t andMask, orMask;
  };
  // Checked sets wait here, so a bad one later in the command refuses it whole and leaves the
  // table unchanged.
  std::vector<Set> sets;
  while (in.Remaining() > 0) {
    Plc5Address address = ReadPlc5Address(in);
    const uint16_t andMask = in.Word();
    const uint16_t orMask = in.Word();
    if (!address.ok || in.failed()) return Refuse(pccc::kStsIllegalCommand);
    if (!address.hasFile) return Refuse(pccc::kStsExtended, pccc::kExtAddressUnusable);
    const DataFile* f = File(address.file);
    if (f == nullptr) return Refuse(pccc::kStsExtended, pccc::kExtAddressUnusable);
    size_t index = static_cast<size_t>(address.element) * f->wordsPerElement + address.sub;
    DataFile* target = nullptr;
    Outcome out = Locate(address.file, index, 1, &target);
    if (out.sts != 0) return out;
    sets.push_back({target, index, andMask, orMask});
  }
  // An empty body never enters the loop and would otherwise be reported as a success.
  if (sets.empty()) return Refuse(pccc::kStsIllegalCommand);
  // Sets apply in the order sent, so two on the same word build on each other. AND comes before
  // OR: 0x0005 with masks 0xFFFE and 0x0008 becomes 0x0004, then 0x000C.
  for (const Set& set : sets) {
    uint16_t& word = set.file->words[set.index];
    word = static_cast<uint16_t>((word & set.andMask) | set.orMask);
  }
  return Outcome{};
}

namespace {

struct SlcAddress {
  uint8_t size = 0;
  uint16_t file = 0, element = 0;
  uint8_t type = 0, sub = 0;
};

// Reads the fields in wire order, with the type between file and element. It does not check for
// running out of bytes, so callers must ask in.failed() before they use the result.
SlcAddress ReadSlcAddress(pccc::BodyReader& in) {
  SlcAddress address;
  address.size = in.Byte();
  address.file = in.AddressValue();
  address.type = in.Byte();
  address.element = in.AddressValue();
  address.sub = in.Byte();  // one byte, never escaped
  return address;
}

}  // namespace

Station::Outcome Station::TypedRead(const uint8_t* body, size_t length) {
  pccc::BodyReader in(body, length);
  SlcAddress address = ReadSlcAddress(in);
  if (in.failed()) return Refuse(pccc::kStsIllegalCommand);
  const DataFile* f = File(address.file);
  // The type byte must agree with the file that really has this number: asking for N (0x89) in a
  // file created as F (0x8A) is refused as an unusable address. KindOf finds an entry here because
  // AddFile takes its letters from the same table.
  if (f == nullptr || KindOf(f->letter)->slcType != address.type)
    return Refuse(pccc::kStsExtended, pccc::kExtAddressUnusable);
  size_t start = static_cast<size_t>(address.element) * f->wordsPerElement + address.sub;
  DataFile* target = nullptr;
  Outcome out = Locate(address.file, start, (address.size + 1u) / 2u, &target);
  if (out.sts != 0) return out;
  AppendWords(out.data, target->words, start, address.size);
  return out;
}

Station::Outcome Station::TypedWrite(const uint8_t* body, size_t length) {
  pccc::BodyReader in(body, length);
  SlcAddress address = ReadSlcAddress(in);
  // Fewer data bytes than the size byte promises make the command illegal; bytes beyond that size
  // are ignored.
  if (in.failed() || in.Remaining() < address.size) return Refuse(pccc::kStsIllegalCommand);
  const DataFile* f = File(address.file);
  if (f == nullptr || KindOf(f->letter)->slcType != address.type)
    return Refuse(pccc::kStsExtended, pccc::kExtAddressUnusable);
  if (address.size % 2 != 0) return Refuse(pccc::kStsExtended, pccc::kExtWrongSize);
  size_t start = static_cast<size_t>(address.element) * f->wordsPerElement + address.sub;
  DataFile* target = nullptr;
  Outcome out = Locate(address.file, start, address.size / 2u, &target);
  if (out.sts != 0) return out;
  StoreBytes(target->words, start, in.Here(), address.size);
  return out;
}

Station::Outcome Station::MaskedBitWrite(const uint8_t* body, size_t length) {
  pccc::BodyReader in(body, length);
  SlcAddress address = ReadSlcAddress(in);
  const uint16_t mask = in.Word();
  const uint16_t value = in.Word();
  if (in.failed()) return Refuse(pccc::kStsIllegalCommand);
  const DataFile* f = File(address.file);
  if (f == nullptr || KindOf(f->letter)->slcType != address.type)
    return Refuse(pccc::kStsExtended, pccc::kExtAddressUnusable);
  size_t index = static_cast<size_t>(address.element) * f->wordsPerElement + address.sub;
  DataFile* target = nullptr;
  Outcome out = Locate(address.file, index, 1, &target);
  if (out.sts != 0) return out;
  uint16_t& word = target->words[index];
  // Only the bits set in mask change, and value bits outside it are ignored: 0x00F0 with mask
  // 0x0011 and value 0x0001 becomes 0x00E1.
  word = static_cast<uint16_t>((word & ~mask) | (value & mask));
  return out;
}

}  // namespace sim
