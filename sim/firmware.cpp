// The stand-in firmware set: names, sizes, headers and contents.
#include "firmware.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// Builds small card programs with a checksummed header and reads such headers back. The table kSet
// fixes each file's place, kind and size; BuildImage turns those values into bytes, and
// WriteFirmwareSet puts the whole set on disk. ReadHeader undoes the header part of BuildImage, so
// the two have to change together: a field offset or checksum range altered in one makes the other
// reject or misread the image.
constexpr uint8_t kMagic[4] = {'R', 'K', 'F', 'W'};
constexpr uint32_t kChunk = 1920;  // the driver hands protocol files over in chunks of this size

// Sizes are what the driver's rules need: window programs below 2000 bytes, protocol files
// several loader chunks long with a short last chunk.
const std::vector<FirmwareFile> kSet = {
    {"KtBin", "KLST0.BIN", ProgramKind::kSelfTest, CardFamily::kKt, 0, 1536},
    {"KtBin", "KLST1.BIN", ProgramKind::kSelfTest, CardFamily::kKt, 1, 1024},
    {"KtBin", "KLST2.BIN", ProgramKind::kSelfTest, CardFamily::kKt, 2, 1280},
    {"KtBin", "LOADPCL.BIN", ProgramKind::kLoader, CardFamily::kKt, 0, 768},
    {"KtBin", "KLPCL.BIN", ProgramKind::kProtocol, CardFamily::kKt, static_cast<uint8_t>(Variant::kKt),
     3 * kChunk + 400},
    {"KtxBin", "KTXST0.BIN", ProgramKind::kSelfTest, CardFamily::kKtx, 0, 1792},
    {"KtxBin", "KTXST1.BIN", ProgramKind::kSelfTest, CardFamily::kKtx, 1, 1152},
    {"KtxBin", "KTXST2.BIN", ProgramKind::kSelfTest, CardFamily::kKtx, 2, 1408},
    {"KtxBin", "CLRRAM.BIN", ProgramKind::kClear, CardFamily::kKtx, 0, 96},
    {"KtxBin", "LOADPCL.BIN", ProgramKind::kLoader, CardFamily::kKtx, 0, 896},
    {"KtxBin", "KTXPCL.BIN", ProgramKind::kProtocol, CardFamily::kKtx,
     static_cast<uint8_t>(Variant::kKtxDhPlus), 4 * kChunk + 688},
    {"KtxBin", "KTX485.BIN", ProgramKind::kProtocol, CardFamily::kKtx,
     static_cast<uint8_t>(Variant::kKtxDh485), 3 * kChunk + 1000},
};

// Sums the half-open range [from, to) and wraps at 16 bits, the width of the header's checksum
// field.
uint16_t Sum(const uint8_t* bytes, size_t from, size_t to) {
  uint16_t sum = 0;
  for (size_t i = from; i < to; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
  return sum;
}

bool MakeDirectory(const std::string& path, std::string* error) {
  // An existing path counts as success, so the set can be written again over an earlier one.
  if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
  *error = "cannot create " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace

CardFamily FamilyOf(Variant variant) { return variant == Variant::kKt ? CardFamily::kKt : CardFamily::kKtx; }

const std::vector<FirmwareFile>& FirmwareSet() { return kSet; }

// Directory and name must both match, because LOADPCL.BIN is in both directories with different
// sizes (768 and 896 bytes). The pointer leads into kSet and stays good for the life of the
// program.
const FirmwareFile* FindFirmware(const std::string& directory, const std::string& name) {
  for (const FirmwareFile& f : kSet)
    if (strcasecmp(f.directory, directory.c_str()) == 0 && strcasecmp(f.name, name.c_str()) == 0) return &f;
  return nullptr;
}

std::vector<uint8_t> BuildImage(ProgramKind kind, CardFamily family, uint8_t index, uint32_t size) {
  std::vector<uint8_t> image(size);
  // Fills the image with a pattern that depends on position, kind and index, so different programs
  // differ in content. For self test 0, byte 16 is 496 + 17 + 0 + 64 = 577, kept as 0x41.
  for (uint32_t i = 0; i < size; ++i)
    image[i] = static_cast<uint8_t>(i * 31u + static_cast<uint32_t>(kind) * 17u + index * 5u + 0x40u);
  // The loader's acknowledge flag sits inside its image; it must not read as an acknowledgement
  // before the loader has run.
  if (size > 0x075) image[0x075] = 0;
  if (size < kHeaderSize) return image;  // too short to say anything: unknown content
  std::memcpy(image.data(), kMagic, sizeof kMagic);
  image[4] = static_cast<uint8_t>(kind);
  image[5] = static_cast<uint8_t>(family);
  image[6] = index;
  image[7] = 0;
  image[8] = static_cast<uint8_t>(size);
  image[9] = static_cast<uint8_t>(size >> 8);
  image[10] = static_cast<uint8_t>(size >> 16);
  image[11] = static_cast<uint8_t>(size >> 24);
  // A 768-byte loader records 0x070 here and leaves its later bytes unchecked, since they get
  // overwritten before it runs. Other kinds are checked to their end: KLPCL.BIN has 3 * 1920 + 400
  // = 6160 bytes, 0x1810, stored as 10 18.
  size_t checkedEnd = kind == ProgramKind::kLoader && size > kLoaderCheckedEnd ? kLoaderCheckedEnd : size;
  image[12] = static_cast<uint8_t>(checkedEnd);
  image[13] = static_cast<uint8_t>(checkedEnd >> 8);
  // The sum starts behind the header, so storing it in bytes 14 and 15 does not change it. It has
  // to come after byte 0x075 is cleared, which lies inside the checked range of the larger images
  // that are not loaders.
  uint16_t sum = Sum(image.data(), kHeaderSize, checkedEnd);
  image[14] = static_cast<uint8_t>(sum);
  image[15] = static_cast<uint8_t>(sum >> 8);
  return image;
}

std::vector<uint8_t> FirmwareImage(const FirmwareFile& file) {
  return BuildImage(file.kind, file.family, file.index, file.size);
}

bool WriteFirmwareSet(const std::string& root, std::string* error) {
  if (!MakeDirectory(root, error)) return false;
  for (const char* dir : {"KtBin", "KtxBin"})
    if (!MakeDirectory(root + "/" + dir, error)) return false;
  for (const FirmwareFile& f : kSet) {
    std::string path = root + "/" + f.directory + "/" + f.name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
      *error = "cannot write " + path;
      return false;
    }
    std::vector<uint8_t> image = FirmwareImage(f);
    bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    // fclose stands first so that it runs even after a failed write; it also flushes the buffer,
    // so a full disk may show only here.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
      *error = "short write on " + path;
      return false;
    }
  }
  return true;
}

ProgramHeader ReadHeader(const uint8_t* bytes, size_t available) {
  // Starts out with valid false, and each early return hands back these defaults; the fields are
  // filled only after the last check.
  ProgramHeader h;
  if (available < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return h;
  uint8_t kind = bytes[4];
  if (kind < static_cast<uint8_t>(ProgramKind::kSelfTest) ||
      kind > static_cast<uint8_t>(ProgramKind::kProtocol))
    return h;
  uint8_t family = bytes[5];
  if (family != static_cast<uint8_t>(CardFamily::kKt) && family != static_cast<uint8_t>(CardFamily::kKtx))
    return h;
  // The top byte is made unsigned before the shift, because a byte promotes to int and a shift by
  // 24 could reach the sign bit.
  uint32_t length = bytes[8] | (bytes[9] << 8) | (bytes[10] << 16) | (static_cast<uint32_t>(bytes[11]) << 24);
  size_t checkedEnd = bytes[12] | (bytes[13] << 8);
  uint16_t sum = static_cast<uint16_t>(bytes[14] | (bytes[15] << 8));
  // These bounds come before the sum: the upper one keeps Sum inside the bytes the caller can see,
  // the lower one refuses an end that falls within the header.
  if (checkedEnd < kHeaderSize || checkedEnd > available || checkedEnd > length) return h;
  if (Sum(bytes, kHeaderSize, checkedEnd) != sum) return h;
  h.valid = true;
  h.kind = static_cast<ProgramKind>(kind);
  h.family = static_cast<CardFamily>(family);
  h.index = bytes[6];
  h.length = length;
  return h;
}

}  // namespace sim
