// PCCC frames in words for the trace.
#include "frame_text.h"

#include <cstdio>

#include "pccc.h"

namespace sim {
namespace {

// Turns raw PCCC frames into single lines of trace text. DescribeCommand looks the function code
// up in kFunctions, and the entry's slcAddress picks which of two address layouts DescribeAddress
// reads from the body. DescribeReply prints the fixed fields and has StatusMeaning put the STS
// into words from two tables. A function or status code found in no table is still reported, as a
// number or as unknown, and a frame that ends too early gives a "cut short" text.
struct FunctionName {
  uint8_t code;
  const char* name;
  bool slcAddress;  // three address fields after a byte size; else a PLC-5 system address
};

constexpr FunctionName kFunctions[] = {
    {.code = pccc::kWordRangeRead, .name = "word range read", .slcAddress = false},
    {.code = pccc::kWordRangeWrite, .name = "word range write", .slcAddress = false},
    {.code = pccc::kReadModifyWrite, .name = "read-modify-write", .slcAddress = false},
    {.code = pccc::kTypedRead, .name = "typed read", .slcAddress = true},
    {.code = pccc::kTypedWrite, .name = "typed write", .slcAddress = true},
    {.code = pccc::kMaskedBitWrite, .name = "masked bit write", .slcAddress = true},
};

// Pairs the type byte of an SLC address with the letter printed before the file number: type 0x89
// with file 7 reads as N7.
struct SlcFileType {
  uint8_t code;
  const char* letter;
};

constexpr SlcFileType kSlcFileTypes[] = {
    {.code = 0x8B, .letter = "O"}, {.code = 0x8C, .letter = "I"},  {.code = 0x84, .letter = "S"},
    {.code = 0x85, .letter = "B"}, {.code = 0x86, .letter = "T"},  {.code = 0x87, .letter = "C"},
    {.code = 0x88, .letter = "R"}, {.code = 0x89, .letter = "N"},  {.code = 0x8A, .letter = "F"},
    {.code = 0x8E, .letter = "A"}, {.code = 0x8D, .letter = "ST"},
};

struct StatusName {
  uint8_t code;
  const char* meaning;
};

// What a reply's STS says: local codes come from the sending card's own link layer, remote
// ones from the station.
constexpr StatusName kStatus[] = {
    {.code = 0x00, .meaning = "success"},
    {.code = 0x01, .meaning = "local: destination node out of buffer space"},
    {.code = 0x02, .meaning = "local: cannot guarantee delivery, no acknowledge from the link layer"},
    {.code = 0x03, .meaning = "local: duplicate token holder"},
    {.code = 0x04, .meaning = "local: the card's port is disconnected"},
    {.code = 0x05, .meaning = "local: application layer timed out"},
    {.code = 0x06, .meaning = "local: duplicate node detected"},
    {.code = 0x07, .meaning = "local: station is off-line"},
    {.code = 0x08, .meaning = "local: hardware fault"},
    {.code = 0x10, .meaning = "remote: illegal command or format"},
    {.code = 0x20, .meaning = "remote: host will not communicate"},
    {.code = 0x30, .meaning = "remote: host missing or disconnected"},
    {.code = 0x70, .meaning = "remote: processor in program mode"},
    {.code = 0xF0, .meaning = "remote: extended status follows"},
};

// Kept apart from kStatus because the same code means something else here: 0x06 is a duplicate
// node as STS but an unusable address as EXT STS.
constexpr StatusName kExtStatus[] = {
    {.code = 0x06, .meaning = "address does not point to something usable"},
    {.code = 0x07, .meaning = "file is wrong size"},
    {.code = 0x0E, .meaning = "command cannot be executed"},
};

// The array size is deduced, so tables of different lengths share one lookup. Null means the code
// is not listed, and the caller supplies its own word for that.
template <size_t N>
const char* Find(const StatusName (&table)[N], uint8_t code) {
  for (const StatusName& entry : table)
    if (entry.code == code) return entry.meaning;
  return nullptr;
}

// All three numbers are passed each time and printf ignores those the format does not use. A
// format may hold at most three unsigned conversions, and text beyond 95 characters is cut.
std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The low byte comes first: 34 12 gives 0x1234. The caller must have checked that the frame
// reaches both bytes.
uint16_t Tns(const uint8_t* frame) {
  return static_cast<uint16_t>(frame[pccc::kTnsOffset] | frame[pccc::kTnsOffset + 1] << 8);
}

std::string DescribeAddress(const FunctionName& function, pccc::BodyReader& in) {
  if (function.slcAddress) {
    // Each field is read in a statement of its own because the reads must follow the byte order of
    // the frame. Inside one long expression the compiler could choose the order of the calls.
    const uint8_t size = in.Byte();
    const uint16_t file = in.AddressValue();
    const uint8_t type = in.Byte();
    const uint16_t element = in.AddressValue();
    const uint8_t sub = in.Byte();
    // Asked once, behind the last read, so a body that ends in any of the five fields gives this
    // one text instead of half an address.
    if (in.failed()) return ", address cut short";
    const char* letter = "?";
    for (const SlcFileType& t : kSlcFileTypes)
      if (t.code == type) letter = t.letter;
    return ", file " + std::string(letter) + std::to_string(file) + Format(" (type 0x%02X)", type) +
           ", element " + std::to_string(element) + ", sub-element " + std::to_string(sub) + ", " +
           std::to_string(size) + " bytes";
  }
  std::string text;
  // Read-modify-write carries no offset and total words; reading them would swallow its address.
  if (function.code != pccc::kReadModifyWrite) {
    const uint16_t packetOffset = in.Word();
    const uint16_t total = in.Word();
    text = ", offset " + std::to_string(packetOffset) + " of " + std::to_string(total) + " words";
  }
  const uint8_t mask = in.Byte();
  // This level is not printed, but its value has to be read so that the next field starts at the
  // right byte.
  if (mask & 0x01) in.AddressValue();
  if (mask & 0x02) text += ", file " + std::to_string(in.AddressValue());
  if (mask & 0x04) text += ", element " + std::to_string(in.AddressValue());
  if (mask & 0x08) text += ", sub-element " + std::to_string(in.Byte());
  if (function.code == pccc::kWordRangeRead) text += ", " + std::to_string(in.Byte()) + " bytes";
  // By now the reader stands behind the address, so what remains is the data to be written.
  if (function.code == pccc::kWordRangeWrite) text += ", " + std::to_string(in.Remaining()) + " bytes";
  if (in.failed()) text += ", address cut short";
  return text;
}

}  // namespace

std::string HexBytes(const uint8_t* bytes, size_t length) {
  std::string text;
  text.reserve(length * 3);
  // Room for two digits, the space and the terminating null.
  char piece[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(piece, sizeof piece, "%02X ", bytes[i]);
    text += piece;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

std::string StatusMeaning(uint8_t sts, uint8_t extSts) {
  const char* meaning = Find(kStatus, sts);
  std::string text = meaning != nullptr ? meaning : "unknown status";
  if (sts == pccc::kStsExtended) {
    const char* ext = Find(kExtStatus, extSts);
    text += Format(": EXT STS 0x%02X (", extSts) + (ext != nullptr ? ext : "unknown") + ")";
  }
  return text;
}

std::string DescribeCommand(const uint8_t* frame, size_t length) {
  if (length <= pccc::kFncOffset) return "command cut short";
  std::string text = Format("CMD 0x%02X", frame[pccc::kCmdOffset]);
  const FunctionName* function = nullptr;
  for (const FunctionName& f : kFunctions)
    if (f.code == frame[pccc::kFncOffset]) function = &f;
  text += function != nullptr ? std::string(" ") + function->name
                              : Format(" function 0x%02X", frame[pccc::kFncOffset]);
  text += Format(", TNS 0x%04X", Tns(frame));
  // The body is read only for a listed function, since the address layout of another one is not
  // known here.
  if (function != nullptr) {
    pccc::BodyReader in(frame + pccc::kBodyOffset, length - pccc::kBodyOffset);
    text += DescribeAddress(*function, in);
  }
  return text;
}

std::string DescribeReply(const uint8_t* frame, size_t length) {
  // Less strict than DescribeCommand: a reply without extended status and data ends just before
  // kFncOffset and is complete.
  if (length < pccc::kFncOffset) return "reply cut short";
  const uint8_t sts = frame[pccc::kStsOffset];
  // Where a command has its function code, an extended reply has its EXT STS. If the reply ends
  // before that byte, 0 stands in for it.
  const uint8_t extSts = sts == pccc::kStsExtended && length > pccc::kFncOffset ? frame[pccc::kFncOffset] : 0;
  // Bytes before the data. With two bytes from kFncOffset on, STS 0x00 reports 2 data bytes, while
  // an extended status takes the first as EXT STS and reports 1.
  const size_t fixed = pccc::kFncOffset + (sts == pccc::kStsExtended ? 1 : 0);
  std::string text =
      Format("reply CMD 0x%02X, TNS 0x%04X, STS 0x%02X", frame[pccc::kCmdOffset], Tns(frame), sts);
  text += " (" + StatusMeaning(sts, extSts) + ")";
  if (length > fixed) text += ", " + std::to_string(length - fixed) + " data bytes";
  return text;
}

}  // namespace sim
