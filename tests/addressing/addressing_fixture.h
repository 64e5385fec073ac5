// What the addressing tests share: an instance context configured as start-up and the
// configuration file would leave it, parse and block-check requests sent through RukMain as
// the host sends them, and a check that nothing past the working copy was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "addressing/addressing.h"
#include "addressing/string_definition.h"
#include "common/abi.h"
#include "common/context.h"
#include "common/records.h"

extern "C" int32_t RUK_STDCALL RukMain(RequestRecord* request);

namespace addrtest {

constexpr int32_t kWordGate = 1;  // any type that is not float, bit or string

// The network and PLC family as the configuration file would set them.
struct Network {
  int32_t cardType;
  int32_t plcType;  // of every node
  uint8_t maxNode;  // DH-485 only
};
constexpr Network kKtPlc5{kCardKt, kPlc5, 0};
constexpr Network kKtSlc{kCardKt, kPlcSlc500, 0};
constexpr Network kKtxPlc5{kCardKtxDhPlus, kPlc5, 0};
constexpr Network kKtxSlc{kCardKtxDhPlus, kPlcSlc500, 0};
constexpr Network kDh485{kCardKtxDh485, kPlcSlc500, 31};
constexpr Network kDh485Max10{kCardKtxDh485, kPlcSlc500, 10};
constexpr Network kKtNoPlc{kCardKt, kPlcNone, 0};

struct ContextDeleter {
  void operator()(InstanceContext* ctx) const {
    FreeStringDefinitions(ctx->stringDefinitions);
    delete ctx;
  }
};
using ContextPtr = std::unique_ptr<InstanceContext, ContextDeleter>;

inline ContextPtr MakeContext(const Network& net) {
  ContextPtr ctx(new InstanceContext());
  std::memset(ctx.get(), 0, sizeof(InstanceContext));
  ctx->cardDriverHandle = kNoCardHandle;
  for (int32_t& type : ctx->plcType) type = kPlc5;
  ctx->cardType = net.cardType;
  ctx->maxNode = net.maxNode;
  for (int32_t& type : ctx->plcType) type = net.plcType;
  return ctx;
}

// A parse record as the host leaves it before the call: outputs hold stale values.
inline ParseRecord MakeRecord(const char* text, int32_t gateType, int32_t count = 0, int32_t gateId = 77) {
  ParseRecord record{};
  record.addressText = text;
  record.gateId = gateId;
  record.gateType = gateType;
  record.count = count;
  record.gate = {-1, -1, -1, -1, -1};
  return record;
}

inline int32_t Send(InstanceContext* ctx, int32_t functionCode, ParseRecord& record) {
  RequestRecord request{ctx, functionCode, 1, 0, &record};
  return RukMain(&request);
}
inline int32_t Parse(InstanceContext* ctx, ParseRecord& record) { return Send(ctx, kFnParse, record); }
inline int32_t CheckBlockOf(InstanceContext* ctx, ParseRecord& record) {
  return Send(ctx, kFnBlockCheck, record);
}

// The working copy up to its terminator: the scanner's result after a symbolic address.
inline std::string WorkingText(const InstanceContext& ctx) {
  return std::string(ctx.addressWorkingCopy, strnlen(ctx.addressWorkingCopy, sizeof ctx.addressWorkingCopy));
}

inline int32_t Packed(int element, int file, int sub = 0) { return element + file * 4096 + sub * 16777216; }

// Every byte after the working copy, apart from the string-definition list head, which only
// the X/Y parse may change.
class ContextGuard {
 public:
  explicit ContextGuard(const InstanceContext& ctx) : ctx_(ctx) { Take(before_); }
  bool Untouched() const {
    std::vector<unsigned char> now;
    Take(now);
    return now == before_ && ctx_.addressWorkingCopy[kWorkingCopyColumns] == '\0';
  }

 private:
  void Take(std::vector<unsigned char>& out) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&ctx_);
    out.assign(bytes, bytes + sizeof ctx_);
    std::memset(out.data() + offsetof(InstanceContext, stringDefinitions), 0, sizeof ctx_.stringDefinitions);
    out.erase(out.begin(), out.begin() + kWorkingCopyColumns + 1);
  }
  const InstanceContext& ctx_;
  std::vector<unsigned char> before_;
};

inline std::vector<StringDefinition> Definitions(const InstanceContext& ctx) {
  std::vector<StringDefinition> out;
  for (const StringDefinition* d = ctx.stringDefinitions; d != nullptr; d = d->next) out.push_back(*d);
  return out;
}

}  // namespace addrtest
