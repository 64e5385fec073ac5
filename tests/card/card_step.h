// A context set up as the open sequence leaves it just before a given step: card memory mapped
// onto the bench's card model, firmware directory chosen, configuration in place. Lets a test
// run one bring-up step on its own.
#pragma once

#include <cstdio>
#include <cstring>

#include "card/card.h"
#include "card/variants.h"
#include "common/context.h"
#include "sim_bench.h"

struct CardStep {
  explicit CardStep(sim::Variant v) : bench(v), variant(*card::VariantOf(static_cast<int32_t>(v))) {
    InstanceContext& c = ctx();
    std::memset(&c, 0, sizeof c);
    c.cardDriverHandle = kNoCardHandle;
    c.cardType = static_cast<int32_t>(v);
    c.cardMemory = bench.window();
    std::snprintf(c.firmwareDirectory, sizeof c.firmwareDirectory, ".\\%s", variant.firmwareDirName);
    c.dualPortSegment = bench.config().segment;
    c.ownNode = bench.config().ownNode;
    c.baudCode = v == sim::Variant::kKtxDhPlus ? 0xFC : v == sim::Variant::kKtxDh485 ? 5 : 0;
    c.maxNode = v == sim::Variant::kKtxDh485 ? 31 : 0;
  }
  InstanceContext& ctx() { return bench.context(); }
  std::string FirmwareFile(const std::string& name) const {
    return std::string(variant.firmwareDirName) + "/" + name;
  }

  SimBench bench;
  const card::CardVariant& variant;
};
