// The simulator's stand-in firmware set. The real card firmware is Allen-Bradley's and not
// ours to ship; these files carry the names and sizes the driver loads, and each begins with a
// small header that tells the card model which program it is. Anything without a valid header
// (or whose bytes do not match their checksum) runs on the model as a program that never answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "card_link.h"

namespace sim {

enum class ProgramKind : uint8_t {
  kSelfTest = 1,  // index 0 RAM, 1 CTC, 2 SIO
  kClear = 2,     // clears the card's own RAM (where the protocol image lives)
  kLoader = 3,    // card-resident protocol loader
  kProtocol = 4,  // protocol firmware; index is the sim::Variant it runs as
};

enum class CardFamily : uint8_t { kKt = 1, kKtx = 2 };

CardFamily FamilyOf(Variant variant);

// Header, at the start of every stand-in file (little-endian):
//   0..3  "RKFW"
//   4     program kind
//   5     card family
//   6     index (self test number, or the protocol's sim::Variant)
//   7     0
//   8..11 file length
//   12..13 end of the checked bytes: bytes [16, end) are summed into the checksum
//   14..15 checksum (16-bit sum)
// The loader's checked range stops short of 0x072: the PC lays the first protocol chunk and its
// length over the rest of the loader image before it lets the loader run.
constexpr size_t kHeaderSize = 16;
constexpr size_t kLoaderCheckedEnd = 0x070;

struct FirmwareFile {
  const char* directory;  // "KtBin" or "KtxBin"
  const char* name;       // as the driver names it
  ProgramKind kind;
  CardFamily family;
  uint8_t index;
  uint32_t size;
};

// Every file the driver loads, for both directories.
const std::vector<FirmwareFile>& FirmwareSet();
// The file of that directory and name (case ignored), or null.
const FirmwareFile* FindFirmware(const std::string& directory, const std::string& name);

// The bytes of one stand-in file.
std::vector<uint8_t> FirmwareImage(const FirmwareFile& file);
// A header-carrying image of any kind and size (for tests that need odd sizes).
std::vector<uint8_t> BuildImage(ProgramKind kind, CardFamily family, uint8_t index, uint32_t size);

// Writes root/KtBin and root/KtxBin with every file. False (and a reason) when a file cannot be
// written.
bool WriteFirmwareSet(const std::string& root, std::string* error);

// What a header says; valid only when the magic, the kind and the checksum over the bytes
// given agree. bytes/available: what the card can see of the program (window or image).
struct ProgramHeader {
  bool valid = false;
  ProgramKind kind = ProgramKind::kSelfTest;
  CardFamily family = CardFamily::kKt;
  uint8_t index = 0;
  uint32_t length = 0;
};
ProgramHeader ReadHeader(const uint8_t* bytes, size_t available);

}  // namespace sim
