// A bench for the messaging layer alone: a plain 4096-byte card window that the context treats
// as an open card, the simulated network attached as if the card's protocol firmware had just
// started, and, for replies no station would send, a script that plays the card instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "card/memory.h"
#include "card/variants.h"
#include "common/context.h"
#include "common/host.h"
#include "common/records.h"
#include "log_capture.h"
#include "network.h"
#include "test_platform.h"

// The mailbox offsets as the card's firmware has them, written out here rather than taken from
// the driver's card/memory.h, so that an offset the driver gets wrong is not followed by the test.
namespace offsets {
constexpr size_t kTxFlagA = 0x080;
constexpr size_t kTxFlagB = 0x081;
constexpr size_t kTxLength = 0x082;
constexpr size_t kTxHeader = 0x084;
constexpr size_t kTxFrame = 0x08A;
constexpr size_t kRxFlagA = 0x480;
constexpr size_t kRxFlagB = 0x481;
constexpr size_t kRxLength = 0x482;
constexpr size_t kRxMessage = 0x484;
}  // namespace offsets

class WindowBench : public testplatform::SleepListener {
 public:
  // The start record's baud code the network is started with: 57.6 kbit/s on DH+ (the KT
  // card's only rate), an unknown code and so 19200 bit/s on DH-485.
  static constexpr uint8_t kDefaultBaudCode = 0xFC;

  explicit WindowBench(int32_t cardType = kCardKtxDhPlus, bool withNetwork = true)
      : window_(4096, 0), context_(new InstanceContext{}) {
    testplatform::ResetClock();
    testplatform::AttachCard({window_.data()});
    testplatform::SetSleepListener(this);
    InstanceContext& ctx = *context_;
    ctx.cardType = cardType;
    ctx.cardDriverHandle = 0x5151;
    ctx.cardMemory = window_.data();
    ctx.timeoutMs = 3000;
    ctx.tries = 3;
    for (int32_t& type : ctx.plcType) type = kPlc5;
    transfer_.addressText = "05$N7:10";
    if (withNetwork) network_.Started(SimVariant(cardType), 8, kDefaultBaudCode, window_.data(), 0);
  }
  ~WindowBench() override {
    testplatform::SetSleepListener(nullptr);
    testplatform::StopRecording();
    testplatform::DetachCard();
  }

  static sim::Variant SimVariant(int32_t cardType) {
    return cardType == kCardKt         ? sim::Variant::kKt
           : cardType == kCardKtxDh485 ? sim::Variant::kKtxDh485
                                       : sim::Variant::kKtxDhPlus;
  }

  InstanceContext& ctx() { return *context_; }
  const card::CardVariant& variant() const { return *card::VariantOf(context_->cardType); }
  TransferRecord& transfer() { return transfer_; }
  sim::Network& network() { return network_; }
  LogCapture& log() { return log_; }
  uint8_t* window() { return window_.data(); }
  card::CardMemory memory() { return card::CardMemory(window_.data()); }

  // The request fields as the request mapping leaves them.
  void Request(int32_t function, uint8_t node, int32_t fileTypeCode, uint16_t file, uint16_t element,
               uint8_t sub = 0, uint16_t words = 1, uint8_t bit = kNoBit) {
    InstanceContext& c = *context_;
    c.requestFunction = function;
    c.requestNode = node;
    c.requestPlcType = node < kNodeCount ? c.plcType[node] : kPlcNone;
    c.fileTypeCode = fileTypeCode;
    c.requestFile = file;
    c.requestElement = element;
    c.requestSubElement = sub;
    c.requestWordCount = words;
    c.requestBit = bit;
  }

  // Plays the card at every driver sleep instead of (or beside) the network.
  void SetScript(std::function<void(uint32_t now)> script) { script_ = std::move(script); }

  // The card's side of the mailboxes, for scripts.
  void Grant() {
    window_[offsets::kTxFlagB] = 1;
    window_[offsets::kTxFlagA] = 1;
  }
  bool CommandWaiting() const { return window_[offsets::kTxFlagA] == 0 && window_[offsets::kTxFlagB] == 0; }
  std::vector<uint8_t> TakenFrame() const {
    size_t length =
        static_cast<size_t>(window_[offsets::kTxLength] | window_[offsets::kTxLength + 1] << 8) - 6;
    return std::vector<uint8_t>(window_.begin() + offsets::kTxFrame,
                                window_.begin() + offsets::kTxFrame + length);
  }
  bool ReceiveFree() const { return window_[offsets::kRxFlagA] == 0 && window_[offsets::kRxFlagB] == 0; }
  void PutMessage(const std::vector<uint8_t>& message, int16_t lengthField) {
    auto length = static_cast<uint16_t>(lengthField);
    window_[offsets::kRxLength] = static_cast<uint8_t>(length & 0xFF);
    window_[offsets::kRxLength + 1] = static_cast<uint8_t>(length >> 8);
    for (size_t i = 0; i < message.size(); ++i) window_[offsets::kRxMessage + i] = message[i];
    window_[offsets::kRxFlagB] = 1;
    window_[offsets::kRxFlagA] = 1;
  }
  void PutMessage(const std::vector<uint8_t>& message) {
    PutMessage(message, static_cast<int16_t>(message.size()));
  }
  // Where a received message's command byte stands: behind the card's link header, 2 bytes on
  // DH+ and 5 on DH-485.
  size_t ReplyCommandOffset() const { return context_->cardType == kCardKtxDh485 ? 5 : 2; }
  // Link header of the variant in front of a PCCC reply.
  std::vector<uint8_t> WithLinkHeader(const std::vector<uint8_t>& reply) const {
    std::vector<uint8_t> message(ReplyCommandOffset(), 0);
    message.insert(message.end(), reply.begin(), reply.end());
    return message;
  }

  void OnSleep(uint32_t now, uint32_t) override {
    if (script_) script_(now);
    network_.Step(now, 0);
  }

 private:
  std::vector<uint8_t> window_;
  std::unique_ptr<InstanceContext> context_;
  TransferRecord transfer_{};
  sim::Network network_;
  LogCapture log_;
  std::function<void(uint32_t)> script_;
};
