// The simulated network and stations the messaging tests stand on: knobs refused when misspelt,
// each family's word order, what a station refuses, and the card's side of the mailboxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/result.h"
#include "messaging/messaging.h"
#include "network.h"
#include "station.h"
#include "window_bench.h"

namespace {

using sim::Family;
using sim::Station;

std::vector<uint8_t> Answer(Station& station, const std::vector<uint8_t>& frame) {
  return station.Answer(frame.data(), frame.size());
}

TEST(NetworkKnobs, EveryNamedKnobIsTakenAndAnythingElseIsRefusedWithAReason) {
  sim::Network network;
  network.AddStation(3, Family::kPlc5);
  for (const std::string& name : sim::Network::KnobNames()) {
    const bool takesNode = name == "station-absent" || name == "station-silent" || name == "program-mode";
    const std::string value = takesNode ? "3" : "1";
    std::string error;
    EXPECT_TRUE(network.SetKnob(name + "=" + value, &error)) << name << ": " << error;
  }
  for (const char* text :
       {"permission_withheld=1", "reply-dropped=x", "reply-dropped=-2", "reply-delayed=5", "station-absent=9",
        "station-silent=9", "link-disconnected=2", "receive-length-first=40000", "", "=3"}) {
    std::string error;
    EXPECT_FALSE(network.SetKnob(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  EXPECT_TRUE(network.SetKnob("receive-length-first=-5"));
  EXPECT_TRUE(network.SetKnob("reply-delayed-ms=0x10"));
}

TEST(StationDataTable, FilesByLetterWithTheirElementSizes) {
  Station plc(1, Family::kPlc5), slc(2, Family::kSlc500);
  for (const char* letter : {"O", "I", "S", "B", "T", "C", "R", "N", "F", "A", "ST"}) {
    EXPECT_TRUE(plc.AddFile(letter, 10, 2)) << letter;
    EXPECT_TRUE(slc.AddFile(letter, 10, 2)) << letter;
  }
  EXPECT_TRUE(plc.AddFile("PD", 11, 1));
  EXPECT_FALSE(slc.AddFile("PD", 11, 1));
  EXPECT_FALSE(plc.AddFile("Q", 12, 1));
  EXPECT_FALSE(plc.AddFile("N", 12, -1));
  EXPECT_EQ(3, Station::WordsPerElement("T"));
  EXPECT_EQ(42, Station::WordsPerElement("ST"));
  EXPECT_EQ(82, Station::WordsPerElement("PD"));
  EXPECT_FALSE(plc.SetWord(10, 2, 0, 1)) << "element beyond the file";
  EXPECT_EQ(0, plc.Word(99, 0));
}

TEST(StationDataTable, FloatsAreKeptInTheFamilysWordOrder) {
  Station plc(1, Family::kPlc5), slc(2, Family::kSlc500);
  for (Station* s : {&plc, &slc}) {
    s->AddFile("F", 8, 2);
    ASSERT_TRUE(s->SetFloat(8, 1, -2.25f));  // 0xC0100000
    EXPECT_FLOAT_EQ(-2.25f, s->Float(8, 1));
  }
  EXPECT_EQ(0xC010, plc.Word(8, 1, 0));
  EXPECT_EQ(0x0000, plc.Word(8, 1, 1));
  EXPECT_EQ(0x0000, slc.Word(8, 1, 0));
  EXPECT_EQ(0xC010, slc.Word(8, 1, 1));
  plc.AddFile("PD", 9, 1);
  ASSERT_TRUE(plc.SetFloat(9, 0, 4, 100.0f));
  EXPECT_FLOAT_EQ(100.0f, plc.Float(9, 0, 4));
}

TEST(StationDataTable, StringsAreALengthWordAndTwoCharactersToAWordFirstInTheHighByte) {
  Station slc(2, Family::kSlc500);
  slc.AddFile("ST", 9, 2);
  ASSERT_TRUE(slc.SetString(9, 1, "HELLO"));
  EXPECT_EQ(5, slc.Word(9, 1, 0));
  EXPECT_EQ(('H' << 8) | 'E', slc.Word(9, 1, 1));
  EXPECT_EQ(('L' << 8) | 'L', slc.Word(9, 1, 2));
  EXPECT_EQ('O' << 8, slc.Word(9, 1, 3));
  EXPECT_EQ("HELLO", slc.String(9, 1));
  ASSERT_TRUE(slc.SetString(9, 0, std::string(90, 'x')));
  EXPECT_EQ(82, slc.Word(9, 0, 0));
  EXPECT_EQ(std::string(82, 'x'), slc.String(9, 0));
  EXPECT_EQ(0, slc.Word(9, 1, 0) >> 8) << "the next element is untouched";
}

TEST(StationDataTable, LiveProgramsMoveOncePerPeriod) {
  Station plc(1, Family::kPlc5);
  plc.AddFile("C", 5, 1);
  plc.AddFile("T", 4, 1);
  plc.AddFile("F", 8, 1);
  plc.SetWord(5, 0, 1, 3);  // preset
  plc.SetWord(4, 0, 1, 2);
  ASSERT_TRUE(plc.AddLive(Station::LiveKind::kCount, 5, 0, 100));
  ASSERT_TRUE(plc.AddLive(Station::LiveKind::kTime, 4, 0, 100));
  ASSERT_TRUE(plc.AddLive(Station::LiveKind::kRamp, 8, 0, 50, 0.5f));
  EXPECT_FALSE(plc.AddLive(Station::LiveKind::kTime, 5, 0, 100)) << "a timer program needs a timer";
  plc.Step(1000);
  plc.Step(1350);
  EXPECT_EQ(3, plc.Word(5, 0, 2));
  EXPECT_NE(0, plc.Word(5, 0, 0) & 0x2000) << "done at its preset";
  EXPECT_FLOAT_EQ(3.5f, plc.Float(8, 0));
  EXPECT_EQ(0, plc.Word(4, 0, 2)) << "a done timer starts again";
}

TEST(StationAnswers, WhatAControllerRefuses) {
  Station plc(1, Family::kPlc5), slc(2, Family::kSlc500);
  plc.AddFile("N", 7, 10);
  slc.AddFile("N", 7, 10);
  struct Case {
    Station* station;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> reply;
  };
  const Case cases[] = {
      // Another command byte, an unknown function, the other family's function.
      {&plc, {0x06, 0x00, 0x01, 0x00, 0x03}, {0x46, 0x10, 0x01, 0x00}},
      {&plc, {0x0F, 0x00, 0x02, 0x00, 0x55}, {0x4F, 0x10, 0x02, 0x00}},
      {&slc,
       {0x0F, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x06, 0x07, 0x00, 0x02},
       {0x4F, 0x10, 0x03, 0x00}},
      {&plc, {0x0F, 0x00, 0x04, 0x00, 0xA2, 0x02, 0x07, 0x89, 0x00, 0x00}, {0x4F, 0x10, 0x04, 0x00}},
      // Missing file, element beyond the file, range running past its end.
      {&plc,
       {0x0F, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x06, 0x08, 0x00, 0x02},
       {0x4F, 0xF0, 0x05, 0x00, 0x06}},
      {&plc,
       {0x0F, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x06, 0x07, 0x0A, 0x02},
       {0x4F, 0xF0, 0x06, 0x00, 0x07}},
      {&slc, {0x0F, 0x00, 0x07, 0x00, 0xA2, 0x06, 0x07, 0x89, 0x08, 0x00}, {0x4F, 0xF0, 0x07, 0x00, 0x07}},
      // An SLC file addressed with the wrong file type.
      {&slc, {0x0F, 0x00, 0x08, 0x00, 0xA2, 0x02, 0x07, 0x8A, 0x00, 0x00}, {0x4F, 0xF0, 0x08, 0x00, 0x06}},
      // A truncated body.
      {&slc, {0x0F, 0x00, 0x09, 0x00, 0xA2, 0x02, 0x07}, {0x4F, 0x10, 0x09, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reply, Answer(*c.station, c.frame)) << int(c.frame[2]);
  EXPECT_TRUE(Answer(plc, {0x0F, 0x00}).empty()) << "no TNS: nothing to answer";
}

TEST(StationAnswers, ProgramModeRefusesWritesButNotReads) {
  Station slc(2, Family::kSlc500);
  slc.AddFile("N", 7, 10);
  slc.SetWord(7, 1, 0x0102);
  slc.SetProgramMode(true);
  EXPECT_EQ((std::vector<uint8_t>{0x4F, 0x70, 0x01, 0x00}),
            Answer(slc, {0x0F, 0x00, 0x01, 0x00, 0xAA, 0x02, 0x07, 0x89, 0x01, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(0x0102, slc.Word(7, 1));
  EXPECT_EQ((std::vector<uint8_t>{0x4F, 0x00, 0x02, 0x00, 0x02, 0x01}),
            Answer(slc, {0x0F, 0x00, 0x02, 0x00, 0xA2, 0x02, 0x07, 0x89, 0x01, 0x00}));
  slc.SetOnline(false);
  EXPECT_TRUE(Answer(slc, {0x0F, 0x00, 0x03, 0x00, 0xA2, 0x02, 0x07, 0x89, 0x01, 0x00}).empty());
}

TEST(StationAnswers, MaskedWritesChangeOnlyTheirBits) {
  Station plc(1, Family::kPlc5), slc(2, Family::kSlc500);
  plc.AddFile("B", 3, 4);
  slc.AddFile("B", 3, 4);
  plc.SetWord(3, 2, 0x00FF);
  slc.SetWord(3, 2, 0x00FF);
  // Read-modify-write with two sets: clear bit 0 of B3:2, set bit 15 of B3:3.
  Answer(plc, {0x0F, 0x00, 0x01, 0x00, 0x26, 0x06, 0x03, 0x02, 0xFE, 0xFF, 0x00, 0x00, 0x06, 0x03, 0x03, 0xFF,
               0xFF, 0x00, 0x80});
  EXPECT_EQ(0x00FE, plc.Word(3, 2));
  EXPECT_EQ(0x8000, plc.Word(3, 3));
  // Masked bit write: mask 0x0101, value 0x0100.
  Answer(slc, {0x0F, 0x00, 0x02, 0x00, 0xAB, 0x02, 0x03, 0x85, 0x02, 0x00, 0x01, 0x01, 0x00, 0x01});
  EXPECT_EQ(0x01FE, slc.Word(3, 2));
}

TEST(CardSide, MailboxWithHeaderBytesOfAnotherVariantIsNotCarried) {
  WindowBench bench(kCardKtxDh485);
  bench.network().AddStation(5, Family::kSlc500).AddFile("N", 7, 20);
  bench.network().Step(0, 0);  // grants
  // A DH+ transmit header on a DH-485 card.
  const std::vector<uint8_t> frame = {0x0F, 0x00, 0x01, 0x00, 0xA2, 0x02, 0x07, 0x89, 0x00, 0x00};
  uint8_t* w = bench.window();
  w[offsets::kTxLength] = static_cast<uint8_t>(frame.size() + 6);
  const uint8_t header[] = {0, 0, 5, 5, 0, 0};
  for (size_t i = 0; i < 6; ++i) w[offsets::kTxHeader + i] = header[i];
  for (size_t i = 0; i < frame.size(); ++i) w[offsets::kTxFrame + i] = frame[i];
  w[offsets::kTxFlagB] = 0;
  w[offsets::kTxFlagA] = 0;
  bench.network().Step(10, 0);
  EXPECT_EQ(1, bench.network().malformedCommands());
  EXPECT_TRUE(bench.network().commands().empty());
  EXPECT_TRUE(bench.ReceiveFree());
  EXPECT_EQ(1, w[offsets::kTxFlagA]) << "the card grants again";
}

TEST(CardSide, AStoppedCardNeitherGrantsNorDelivers) {
  WindowBench bench(kCardKt);
  bench.network().AddStation(5, Family::kPlc5).AddFile("N", 7, 20);
  ASSERT_TRUE(bench.network().SetKnob("reply-delayed-ms=500"));
  bench.Request(kRequestSingleRead, 5, 7, 7, 0);
  bench.ctx().timeoutMs = 100;
  ASSERT_EQ(kReplyTimeout, Transact(bench.variant(), bench.ctx(), bench.transfer()));
  bench.network().Stopped();
  bench.window()[offsets::kTxFlagA] = 0;
  bench.window()[offsets::kTxFlagB] = 0;
  bench.network().Step(2000, 0);
  EXPECT_TRUE(bench.ReceiveFree()) << "the reply on its way died with the card";
  EXPECT_EQ(0, bench.window()[offsets::kTxFlagA]);
}

}  // namespace
