// The configuration file reader: the file, the waits-free line reading and the log lines. What
// the text means (which characters count, the card line's fields, the node lines) is the
// grammar's, entry/config_text.h, which the workbench reads the same files through.
#include "entry/config.h"

#include <cstring>

#include "common/context.h"
#include "common/host.h"
#include "common/platform.h"
#include "entry/config_text.h"

namespace {

using config_text::CardKind;
using config_text::Family;

// ReadIntFile casts a CardKind straight into ctx.cardType, and ReadConfigLine copies a KeptLine
// buffer whole; the build stops here if the numbering or the line length of the two sides drifts
// apart.
static_assert(static_cast<int32_t>(CardKind::kKt) == kCardKt);
static_assert(static_cast<int32_t>(CardKind::kKtxDhPlus) == kCardKtxDhPlus);
static_assert(static_cast<int32_t>(CardKind::kKtxDh485) == kCardKtxDh485);
static_assert(static_cast<int32_t>(CardKind::kUnsupported) == kCardUnsupported);
static_assert(config_text::kLineMax == kConfigLineMax);

// Applies one DH+ node line; returns true when it named PLC5 or SLC500.
bool ApplyNodeLine(const char* line, InstanceContext& ctx) {
  const config_text::NodeLine node = config_text::ReadNodeLine(line);
  // node.node is -1 until both octal digits are accepted, so this return has to come before
  // plcType is indexed. An empty line takes this path too, and reading goes on with the next line.
  if (!node.legalAddress) {
    err(kLogError, "RukKtx: Illegal Plc Address %c%c (valid 00..77 octal)", node.addressText[0],
        node.addressText[1]);
    return false;
  }
  if (node.family == Family::kPlc5) {
    ctx.plcType[node.node] = kPlc5;
    err(kLogError, "RukKTX: DH+ Address %d is PLC5", node.node);
    return true;
  }
  if (node.family == Family::kSlc500) {
    ctx.plcType[node.node] = kPlcSlc500;
    err(kLogError, "RukKTX: DH+ Address %d is SLC500", node.node);
    return true;
  }
  // A legal address without a known family is passed over silently: the node keeps the kPlc5 that
  // StartInstance set beforehand, and the line does not help make the configuration usable.
  return false;
}

}  // namespace

bool ReadConfigLine(std::FILE* file, char (&line)[kConfigLineMax + 1]) {
  config_text::KeptLine kept;
  int c;
  while ((c = platform::ReadChar(file)) != EOF && c != '\n') kept.Take(c);
  // line is a reference to the array, so sizeof gives all 136 bytes and the terminator is copied
  // along with the text.
  std::memcpy(line, kept.text(), sizeof line);
  // A blank line that ends in a newline still counts as read, and so does a last line without a
  // newline if it holds a visible character.
  return !(c == EOF && kept.visible() == 0);
}

int ReadIntFile(uint32_t instanceNumber, InstanceContext& ctx) {
  char fileName[32];
  std::snprintf(fileName, sizeof fileName, "rukKT%.2u.int", instanceNumber);
  std::FILE* file = platform::OpenFile(fileName, "r");
  if (file == nullptr) {
    err(kLogError, "RukKTX: File %s not found !", fileName);
    return 0;
  }

  char line[kConfigLineMax + 1];
  // A blank first line passes this test with an empty text and is turned away below as kInvalid,
  // with letter 0.
  if (!ReadConfigLine(file, line)) {
    err(kLogError, "RukKTX: File %s Read Error !", fileName);
    platform::CloseFile(file);
    return 0;
  }

  const config_text::CardLine card = config_text::ReadCardLine(line);
  switch (card.kind) {
    case CardKind::kKt:
    case CardKind::kUnsupported:
    case CardKind::kKtxDhPlus:
      ctx.cardType = static_cast<int32_t>(card.kind);
      ctx.dualPortSegment = card.segment;
      ctx.baseIoPort = card.basePort;
      ctx.ownNode = card.ownNode;
      ctx.tries = card.tries;
      // A T or S card has no baud field, so ctx.baudCode keeps the zero from StartInstance.
      if (card.kind == CardKind::kKtxDhPlus) {
        ctx.baudCode = card.baudCode;
        err(kLogError,
            "RukKTX: Card Type=%c Dual Memory=0x%04X Base Port=0x%04X DH Add=0%2o Baud=%s Retries=%ld",
            card.letter, ctx.dualPortSegment, ctx.baseIoPort, static_cast<unsigned>(ctx.ownNode), card.baudText,
            static_cast<long>(ctx.tries));
      } else {
        err(kLogError, "RukKTX: Card Type=%c Dual Memory=0x%04X Base Port=0x%04X DH Add=0%2o Retries=%ld",
            card.letter, ctx.dualPortSegment, ctx.baseIoPort, static_cast<unsigned>(ctx.ownNode),
            static_cast<long>(ctx.tries));
      }
      break;
    // This case ends the reading itself and needs no node line to succeed. The card line has no
    // port here, so ctx.baseIoPort stays as the caller left it.
    case CardKind::kKtxDh485: {
      ctx.cardType = kCardKtxDh485;
      ctx.dualPortSegment = card.segment;
      ctx.ownNode = card.ownNode;
      ctx.baudCode = card.baudCode;
      ctx.maxNode = card.maxNode;
      ctx.tries = card.tries;
      char text[200];
      std::snprintf(text, sizeof text,
                    "RukKtx: KTX DH-485 Dual Memory=0x%04X Node Address %d Max Node: %d Retries: %ld Baud Rate: %s",
                    ctx.dualPortSegment, ctx.ownNode, ctx.maxNode, static_cast<long>(ctx.tries), card.baudText);
      err(kLogError, "%s", text);
      // A DH-485 link carries SLC 500 stations only; the rest of the file is not read.
      for (int node = 0; node < config_text::kDh485Nodes; ++node) ctx.plcType[node] = kPlcSlc500;
      platform::CloseFile(file);
      return 1;
    }
    case CardKind::kInvalid:
      err(kLogError, "RukKTX:  Invalid Interface Card Type: %c or Card Parameters not specified in %s file",
          card.letter, fileName);
      platform::CloseFile(file);
      return 0;
  }

  // ApplyNodeLine stands left of the || in the loop so that it runs for each line; with the
  // operands swapped, the lines after the first match would be skipped. If a node is named twice,
  // the later line wins.
  bool anyNode = false;
  while (ReadConfigLine(file, line)) anyNode = ApplyNodeLine(line, ctx) || anyNode;
  platform::CloseFile(file);
  return anyNode ? 1 : 0;
}
