// Plant files: what a good one builds into the simulated stations, and how a bad one is refused
// (by line, naming the problem).
#include "plant.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "case_names.h"
#include "station.h"

namespace {

// Turns one parsed plan into a simulated station and returns it by value. A plan that fails to
// build is reported with the builder's message, but the caller still gets the station and its
// later checks still run.
sim::Station Build(const sim::PlantStation& plan) {
  // A family other than kPlc5 is built as an SLC-500, so a new PlantFamily value needs its own
  // case here.
  sim::Station station(static_cast<uint8_t>(plan.node),
                       plan.family == sim::PlantFamily::kPlc5 ? sim::Family::kPlc5 : sim::Family::kSlc500);
  std::string error;
  // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, which does not
  // compile in a function that returns a Station.
  EXPECT_TRUE(sim::BuildStation(plan, &station, &error)) << error;
  return station;
}

TEST(PlantFile, BuildsStationsWithTheirFilesValuesAndModes) {
  const std::string text =
      "# two stations\n"
      "network DH+\n"
      "station 17 PLC-5        # node 17 octal\n"
      "  file N7 10 = 5 -3 0x7FFF\n"
      "  file F8 3 = 1.5 -2.25\n"
      "  file ST9 2 = \"HELLO WORLD\" \"\"\n"
      "  file T4 2\n"
      "  file B3 1\n"
      "  file PD10 1\n"
      "  set T4:1.PRE = 300\n"
      "  set T4:1.DN = 1\n"
      "  set B3:0/12 = 1\n"
      "  set N7:9 = 65535\n"
      "  set PD10:0.SP = 42.5\n"
      "  mode program\n"
      "station 02 slc500\n"
      "  file N7 2\n"
      "  offline\n";
  sim::Plant plant;
  std::string error;
  // ASSERT here and on the size below, because the following lines index into the stations.
  ASSERT_TRUE(sim::ParsePlant(text, "p", &plant, &error)) << error;
  ASSERT_EQ(plant.stations.size(), 2u);
  // DH+ node numbers are written in octal: 17 is 1 * 8 + 7 = 15.
  EXPECT_EQ(plant.stations[0].node, 15);
  EXPECT_EQ(plant.stations[1].family, sim::PlantFamily::kSlc500);

  sim::Station plc5 = Build(plant.stations[0]);
  EXPECT_EQ(plc5.Word(7, 0), 5);
  // Words read back unsigned: -3 is 65536 - 3 = 65533, or 0xFFFD.
  EXPECT_EQ(plc5.Word(7, 1), 0xFFFD);
  EXPECT_EQ(plc5.Word(7, 2), 0x7FFF);
  // The set line took 65535, so values above the signed 16-bit range are accepted; element 9 is
  // the last of the 10.
  EXPECT_EQ(plc5.Word(7, 9), 0xFFFF);
  EXPECT_EQ(plc5.Elements(7), 10);
  EXPECT_FLOAT_EQ(plc5.Float(8, 0), 1.5f);
  EXPECT_FLOAT_EQ(plc5.Float(8, 1), -2.25f);
  EXPECT_EQ(plc5.String(9, 0), "HELLO WORLD");
  EXPECT_EQ(plc5.String(9, 1), "");
  // The third argument picks the word inside the element: .PRE is word 1 of a timer, and .DN below
  // is bit 13 of word 0.
  EXPECT_EQ(plc5.Word(4, 1, 1), 300);
  EXPECT_TRUE(plc5.Bit(4, 1, 0, 13));
  // Comparing the whole word also shows that no bit but 12 was set.
  EXPECT_EQ(plc5.Word(3, 0), 1 << 12);
  EXPECT_FLOAT_EQ(plc5.Float(10, 0, 2), 42.5f);
  EXPECT_TRUE(plc5.programMode());

  sim::Station slc = Build(plant.stations[1]);
  // The second station has an offline line and no mode line, so it must be off the link yet not in
  // program mode.
  EXPECT_FALSE(slc.online());
  EXPECT_FALSE(slc.programMode());
}

TEST(PlantFile, LiveBehaviourMovesWithTime) {
  const std::string text =
      "station 01 PLC-5\n"
      "  file N7 2\n"
      "  file C5 1\n"
      "  file T4 1\n"
      "  file F8 1 = 10\n"
      "  set T4:0.PRE = 2\n"
      "  live counter N7:1 100\n"
      "  live counter C5:0 50\n"
      "  live timer T4:0 10\n"
      "  live ramp F8:0 100 0.5\n";
  sim::Plant plant;
  std::string error;
  ASSERT_TRUE(sim::ParsePlant(text, "p", &plant, &error)) << error;
  sim::Station station = Build(plant.stations[0]);
  // The first step only sets the starting time. The counts below come from the time elapsed since
  // 1000, not from 1000 itself.
  station.Step(1000);
  station.Step(1020);
  EXPECT_EQ(station.Word(4, 0, 2), 2);    // two periods of 10 ms: at the preset
  EXPECT_TRUE(station.Bit(4, 0, 0, 13));  // and done
  // Only 20 ms of the 100 ms period have passed, so there is no count yet.
  EXPECT_EQ(station.Word(7, 1), 0);
  station.Step(1300);
  // 300 ms since the start give 3 periods of 100. The 20 ms from the earlier step must carry over:
  // counting only the last 280 ms would give 2.
  EXPECT_EQ(station.Word(7, 1), 3);
  // 300 / 50 = 6 in the accumulator, word 2 of a counter as of a timer.
  EXPECT_EQ(station.Word(5, 0, 2), 6);
  // Starts at 10 and adds 0.5 in each of 3 periods: 10 + 3 * 0.5 = 11.5.
  EXPECT_FLOAT_EQ(station.Float(8, 0), 11.5f);
}

// One refused plant text and the beginning of the message it must produce.
struct BadPlant {
  const char* text;
  const char* error;
};

// The "p" in each message is the name the test passes to ParsePlant, followed by the 1-based line
// number; the empty plant has no line to name. Without a network line the DH+ rules apply, which
// is why node 08 fails as octal and why 01 and 1 collide.
const BadPlant kBadPlants[] = {
    {"", "p: no station in the plant"},
    {"file N7 10\n", "p:1: \"file\" before the first station line"},
    {"station 01 PLC-5\n  file N7 10\n  file N7 4\n", "p:3: file number 7 is declared twice"},
    {"station 08 PLC-5\n", "p:1: node 08: DH+ nodes are 00 to 77 (octal)"},
    {"network DH-485\nstation 32 SLC-500\n", "p:2: node 32: DH-485 nodes are 0 to 31 (decimal)"},
    {"network DH-485\nstation 3 PLC-5\n", "p:2: a PLC-5 is not a DH-485 station"},
    {"station 01 PLC-5\nstation 1 SLC-500\n", "p:2: node 1 is already the station of line 1"},
    {"station 01 PLC-3\n", "p:1: family PLC-3: PLC-5 or SLC-500"},
    {"station 01 PLC-5\nnetwork DH+\n", "p:2: the network line comes once, before the stations"},
    {"network DH-9\n", "p:1: network is DH+ or DH-485"},
    {"station 02 SLC-500\n  file PD10 1\n", "p:2: PD files are PLC-5 only"},
    {"station 01 PLC-5\n  file Q7 10\n", "p:2: a file line is \"file N7 ELEMENTS [= VALUES]\""},
    {"station 01 PLC-5\n  file N7 20000\n", "p:2: file N7: 20000 elements, it takes 1 to 1000"},
    {"station 01 PLC-5\n  file N7 2 = 1 2 3\n", "p:2: more initial values than elements"},
    {"station 01 PLC-5\n  file N7 2 = 70000\n", "p:2: 70000 is not a 16-bit integer"},
    {"station 01 PLC-5\n  file F8 2 = 1.5x\n", "p:2: 1.5x is not a number"},
    {"station 01 PLC-5\n  file ST9 2 = HELLO\n", "p:2: ST files take \"quoted\" texts, not HELLO"},
    {"station 01 PLC-5\n  file ST9 2 = \"HELLO\n", "p:2: a text is missing its closing quote"},
    {"station 01 PLC-5\n  file T4 2 = 1\n", "p:2: T elements take their values from set lines"},
    {"station 01 PLC-5\n  set N7:0 = 1\n", "p:2: N7:0: the station has no file N7"},
    {"station 01 PLC-5\n  file N7 4\n  set N7:4 = 1\n", "p:3: N7:4: file N7 has 4 elements"},
    {"station 01 PLC-5\n  file N7 4\n  set N7:0/16 = 1\n", "p:3: \"N7:0/16\": a bit is /0 to /15"},
    {"station 01 PLC-5\n  file N7 4\n  set N7:0/3 = 2\n", "p:3: a bit is 0 or 1, not 2"},
    {"station 01 PLC-5\n  file T4 4\n  set T4:0.XYZ = 2\n",
     "p:3: \"T4:0.XYZ\": T files have no sub-element XYZ"},
    {"station 01 PLC-5\n  file N7 4\n  set N7:0 1\n", "p:3: a set line is \"set ADDRESS = VALUE\""},
    {"station 01 PLC-5\n  file F8 4\n  live timer F8:0 100\n", "p:3: a live timer is a T element"},
    {"station 01 PLC-5\n  file N7 4\n  live counter N7:0 0\n", "p:3: the period is 1 to 3600000 ms, not 0"},
    {"station 01 PLC-5\n  file T4 4\n  live counter T4:0.ACC 100\n",
     "p:3: T4:0.ACC: live behaviour works on a whole element (T4:0)"},
    {"station 01 PLC-5\n  file N7 4\n  live wobble N7:0 100\n", "p:3: a live line is"},
    {"station 01 PLC-5\n  file N7 4\n  live counter N7:0 100 5\n",
     "p:3: a counter or timer steps by 1 each period; give no step"},
    {"station 01 PLC-5\n  mode debug\n", "p:2: mode is \"mode run\" or \"mode program\""},
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as
// BadPlant. Without it a failing case would print as raw bytes.
void PrintTo(const BadPlant& c, std::ostream* os) { *os << "expecting: " << c.error; }

class BadPlants : public testing::TestWithParam<BadPlant> {};

TEST_P(BadPlants, AreRefusedNamingTheLineAndTheProblem) {
  sim::Plant plant;
  std::string error;
  EXPECT_FALSE(sim::ParsePlant(GetParam().text, "p", &plant, &error));
  // rfind with position 0 can match only at the start, so this is a prefix test: an expected text
  // such as "p:3: a live line is" may leave out the rest of the message.
  EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
}

// Each bad plant is named by its last line, the one the parser refuses.
INSTANTIATE_TEST_SUITE_P(Plant, BadPlants, testing::ValuesIn(kBadPlants), [](const auto& info) {
  // ValuesIn keeps the order of the table, so info.index is also the row in kBadPlants.
  return casenames::Distinct(kBadPlants, info.index,
                             [](const BadPlant& c) { return casenames::LastLine(c.text); });
});

// Both lines end in \r\n, so a leftover \r would stick to the family name on the first and to the
// value 9 on the second.
TEST(PlantFile, WindowsLineEndsReadTheSame) {
  sim::Plant plant;
  std::string error;
  ASSERT_TRUE(sim::ParsePlant("station 01 PLC-5\r\n  file N7 2 = 9\r\n", "p", &plant, &error)) << error;
  ASSERT_EQ(plant.stations[0].files.size(), 1u);
  EXPECT_EQ(plant.stations[0].files[0].initial[0].integer, 9);
}

}  // namespace
