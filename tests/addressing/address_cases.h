// The addressing behaviour as tables of cases, shared by the tests and the fuzz corpus.
// Each case: the network and PLC family, the gate type, the count and the address text as
// the host sends them, and what must come back.
#pragma once

#include <string>
#include <vector>

#include "addressing_fixture.h"
#include "common/host.h"
#include "log_capture.h"

namespace addrtest {

// Logged at error level after every scanner failure in these tables, whatever the cause; the
// detail line before it names the cause. Expected lines are whole strings, so their spelling and
// punctuation are part of what is tested.
constexpr char kNull[] = "rukKTX: Kt-parse AsciiGas returned Null";
constexpr char kStringGateNeeded[] = "rukKTX Kt-Parse Must use String gate with 'X' or 'Y' File type";
// Expected at detail level, with no error line after it, when a block check with a word gate names
// an X file. The same address with a string gate is refused without any line.
constexpr char kNotInBlocks[] = "rukKTX Kt-Parse 'X' or 'Y' File type not allowed in Blocks use 'N'";

// A scanner failure: its detail line, then the parser's error line.
inline std::vector<LogLine> ScanFails(const std::string& message) {
  // The order of the two lines matters, because expected logs are compared as a sequence.
  // ScanFails("Invalid Length 5") gives "rukKTX: AsciiGas Invalid Length 5" at detail level, then
  // kNull at error level.
  return {{kLogDetail, "rukKTX: AsciiGas " + message}, {kLogError, kNull}};
}

// Scanner: the symbolic text against its fixed-column result (left in the working copy), or
// the scanner's failure.
struct ScanCase {
  // The network and family change the outcome for the same text: "01$I:1/5" lacks its word number
  // on an SLC 500, and PD files exist only for the PLC-5.
  Network net;
  const char* text;
  // Columns are node (2), letter (1), file (3), element (3), then up to two pairs. A single pair
  // holds a bit, a subelement or a length; with two pairs the subelement comes first. So
  // "01$N7:0/3" gives 01 N 007 000 03, and "01$T4:2.DN" gives 01 T 004 002 00 13.
  const char* fixed;  // nullptr: the scan fails with `logs`
  // Empty for a scan that succeeds, which is expected to log nothing.
  std::vector<LogLine> logs;
};

// Being inline with a local static, the table exists once in a program however many sources
// include this header. It is built on the first call, and callers share it read-only.
inline const std::vector<ScanCase>& ScanCases() {
  static const std::vector<ScanCase> cases = {
      {kKtPlc5, "01$N7:0/3", "01N00700003", {}},
      {kKtSlc, "01$N7:0/3", "01N00700003", {}},
      {kKtPlc5, "01$I:17/7", "01I00101707", {}},
      {kKtPlc5, "01$O:7/17", "01O00000717", {}},
      {kKtSlc, "01$I:1.0/5", "01I0010010005", {}},
      {kKtSlc, "01$O:2.15/15", "01O0000021515", {}},
      {kKtSlc, "01$I:1.99/15", "01I0010019915", {}},
      {kKtSlc, "01$I:18.0", "01I00101800", {}},
      {kKtPlc5, "01$T4:2.ACC", "01T00400202", {}},
      {kKtPlc5, "01$T4:2.DN", "01T0040020013", {}},
      {kKtPlc5, "01$t4:2. a c c", "01T00400202", {}},
      {kKtPlc5, "01$C5:0.OV", "01C0050000012", {}},
      {kKtPlc5, "01$R6:3.POS", "01R00600302", {}},
      {kKtPlc5, "01$PD10:0.KP", "01P01000004", {}},
      {kKtPlc5, "01$PD10:20.SPOR", "01P0100200111", {}},
      {kKtPlc5, "01$PD10:5.TIE", "01P01000548", {}},
      {kKtPlc5, "01$ST9:3", "01G009003", {}},
      {kKtPlc5, "01$X7:10,20", "01X00701020", {}},
      {kKtPlc5, "01$Y9:0,80", "01Y00900080", {}},
      {kKtPlc5, "01$I:10,4", "01I00100804", {}},  // a length address writes decimal digits
      {kKtPlc5, "01$S:1/5", "01S00200105", {}},
      {kKtPlc5, "01$F8:2", "01F008002", {}},
      {kKtPlc5, "01$B3:5/12", "01B00300512", {}},
      {kKtPlc5, "01$n7:0", "01N007000", {}},
      {kKtPlc5, "01$N7;0", "01N007000", {}},
      {kKtPlc5, "01$N999:999/99", "01N99999999", {}},
      {kDh485, "05$N7:0", "05N007000", {}},
      {kKtPlc5, "01$N7:-5", "01N007-05", {}},  // passes the scanner; no column pattern admits '-'
      {kKtSlc, "01$I:1/5", nullptr, ScanFails("Must specify subelement for file type (I)!")},
      {kKtPlc5, "01$T4:0", nullptr, ScanFails("Must specify subelement for file type (T)!")},
      {kKtPlc5, "01$T4:0/13", nullptr, ScanFails("Must specify subelement for file type (T)!")},
      {kKtPlc5, "01$PD:0.KP", nullptr, ScanFails("Invalid File Type for default file number (PD)!")},
      {kKtPlc5, "01$ST:3", nullptr, ScanFails("Invalid File Type for default file number (ST)!")},
      {kKtPlc5, "01$N7:0,5", nullptr, ScanFails("Invalid Length 5")},
      {kKtPlc5, "01$N7:0,-2", nullptr, ScanFails("Invalid Length -2")},
      {kKtPlc5, "01$N7:0;1", nullptr, ScanFails("Duplicate element separator (:)!")},
      {kKtPlc5, "01$N7:0.EN", nullptr, ScanFails("Subelement (EN) not found!")},
      {kKtPlc5, "01$N7:0.", nullptr, ScanFails("Subelement () not found!")},
      {kKtSlc, "01$I:1.01", nullptr, ScanFails("Subelement (01) not found!")},
      {kKtSlc, "01$I:1.100", nullptr, ScanFails("Subelement (100) not found!")},
      {kKtSlc, "01$I:1.3/16", nullptr, ScanFails("Subelement (3/16) not found!")},
      {kKtPlc5, "01$Q7:0", nullptr, ScanFails("File Type (Q) not found!")},
      {kKtSlc, "01$PD10:0.KP", nullptr, ScanFails("File Type (PD) not found!")},
      {kKtPlc5, "01$N7:0$", nullptr, ScanFails("Duplicate Start of Adress ($)!")},
      {kKtPlc5, "01$N7.0", nullptr, ScanFails("Element separator (:) not found!")},
      {kKtPlc5, "01$T4:0.D.N", nullptr, ScanFails("Duplicate Subelement separator(.)!")},
      {kKtPlc5, "01$N7:0/1/2", nullptr, ScanFails("Duplicate Bit separator(/)!")},
      {kKtPlc5, "01$N7:0,2,4", nullptr, ScanFails("Duplicate Length separator(,)!")},
      {kKtPlc5, "01$N7X:0", nullptr, ScanFails("improper placement Element separator(:)!")},
      // Numbers wider than their columns would shift into another address.
      {kKtPlc5, "01$N1000:0", nullptr, ScanFails("File number (1000) does not fit its columns!")},
      {kKtPlc5, "01$N7:1000", nullptr, ScanFails("Element (1000) does not fit its columns!")},
      {kKtPlc5, "01$N7:-100", nullptr, ScanFails("Element (-100) does not fit its columns!")},
      {kKtPlc5, "01$N7:0/100", nullptr, ScanFails("Bit (100) does not fit its columns!")},
      {kKtPlc5, "01$X7:0,100", nullptr, ScanFails("Length (100) does not fit its columns!")},
      {kKtPlc5, "01$I:1000", nullptr, ScanFails("Element (1000) does not fit its columns!")},
      {kKtPlc5, "01$I:0/100", nullptr, ScanFails("Bit (100) does not fit its columns!")},
      {kKtPlc5, "01$N7:99999999999", nullptr, ScanFails("Element (2147483647) does not fit its columns!")},
      // An 8 or 9 in a PLC-5 I/O number would otherwise end it early (I:18 read as I:1).
      {kKtPlc5, "01$I:18/3", nullptr, ScanFails("Element (18) is not an octal number!")},
      {kKtPlc5, "01$I:1/8", nullptr, ScanFails("Bit (8) is not an octal number!")},
      {kKtPlc5, "01$I19:0", nullptr, ScanFails("File number (19) is not an octal number!")},
      // Held whole up to 40 characters, refused beyond.
      {kKtPlc5, "01$N7:0/3                               ", "01N00700003", {}},
      {kKtPlc5, "01$N7:0/3                                ", nullptr,
       ScanFails("Address longer than 40 characters!")},
  };
  // The reference stays valid until the program ends, so tests may loop over it directly or keep
  // pointers to its cases.
  return cases;
}

// Parser: the five fields of an accepted gate; a rejection logs nothing of its own.
struct ParseCase {
  Network net;
  // The gate type must suit the addressed data. N7:0/3 passes as a bit gate and fails as a word
  // gate, while F8:2 needs a float gate.
  int32_t gateType;
  // Either symbolic text with a '$' after the node or the fixed columns the scanner would produce;
  // both forms must lead to the same kind of gate.
  const char* text;
  int32_t result;
  // Fields are node, file letter, packed address, bit and data width. The packed address 28672 is
  // 7 * 4096, for file 7 element 0, and 28677 is the same file with element 5. Refused cases leave
  // this as {}.
  GateDefinition gate;  // checked when result is 0
};

inline const std::vector<ParseCase>& ParseCases() {
  // Nodes are octal on KT networks, so 77 becomes 63 and 18 is refused. On DH-485 they are decimal
  // up to 31 or the configured maximum, except that string files refuse digits 8 and 9 there, yet
  // 17 still means 17. PLC-5 I/O elements and bits are octal: 01717 in the last columns gives
  // element 15, bit 15. Other files take decimal bits 0 to 15. A float gate on N or on T4:2.ACC is
  // accepted with width 16; F files and PD values such as SP have width 32. Thirteen characters
  // alone do not make an address fixed-column, as N100:100/1 shows.
  static const std::vector<ParseCase> cases = {
      {kKtPlc5, kGateBit, "01$N7:0/3", 0, {1, 'N', 28672, 3, 16}},
      {kKtPlc5, kWordGate, "01$N7:0/3", 1, {}},
      {kKtPlc5, kWordGate, "01N007005", 0, {1, 'N', 28677, kNoBit, 16}},
      {kKtPlc5, kWordGate, "01n007005", 0, {1, 'N', 28677, kNoBit, 16}},
      {kKtPlc5, kGateFloat, "01$N7:0", 0, {1, 'N', Packed(0, 7), kNoBit, 16}},
      {kKtPlc5, kGateFloat, "01$F8:2", 0, {1, 'F', Packed(2, 8), kNoBit, 32}},
      {kKtPlc5, kWordGate, "01$F8:2", 1, {}},
      {kKtPlc5, kGateBit, "01$F8:0/3", 1, {}},
      {kKtPlc5, kGateFloat, "01$PD10:0.SP", 0, {1, 'P', Packed(0, 10, 2), kNoBit, 32}},
      {kKtPlc5, kWordGate, "01$PD10:0.SP", 1, {}},
      {kKtPlc5, kWordGate, "01$PD9:0.CTL0", 0, {1, 'P', Packed(0, 9, 0), kNoBit, 16}},
      {kKtPlc5, kGateFloat, "01$PD9:0.CTL0", 1, {}},
      {kKtPlc5, kGateBit, "01$PD10:0.SPOR", 0, {1, 'P', Packed(0, 10, 1), 11, 16}},
      {kKtPlc5, kWordGate, "01$PD10:0.SPOR", 1, {}},
      {kKtPlc5, kGateBit, "01$PD10:20.SPOR", 0, {1, 'P', Packed(20, 10, 1), 11, 16}},
      {kKtPlc5, kGateBit, "01$T4:1.DN", 0, {1, 'T', Packed(1, 4, 0), 13, 16}},
      {kKtPlc5, kGateBit, "01$T4:1.ACC", 1, {}},
      {kKtPlc5, kGateBit, "01T0040010113", 1, {}},  // bits live in word 0 only
      {kKtPlc5, kWordGate, "01T00400202", 0, {1, 'T', Packed(2, 4, 2), kNoBit, 16}},
      {kKtPlc5, kGateFloat, "01$T4:2.ACC", 0, {1, 'T', Packed(2, 4, 2), kNoBit, 16}},
      {kKtPlc5, kWordGate, "01$R6:3.POS", 0, {1, 'R', Packed(3, 6, 2), kNoBit, 16}},
      {kKtPlc5, kGateBit, "01$C5:9.OV", 0, {1, 'C', Packed(9, 5, 0), 12, 16}},
      {kKtPlc5, kGateString, "01$ST9:0", 0, {1, 'G', Packed(0, 9), kNoBit, 16}},
      {kKtPlc5, kWordGate, "01$ST9:0", 1, {}},
      {kKtPlc5, kGateString, "01$N7:0", 1, {}},
      {kKtPlc5, kGateBit, "01$I:17/7", 0, {1, 'I', Packed(15, 1), 7, 16}},
      {kKtPlc5, kGateBit, "01I00101817", 1, {}},
      {kKtPlc5, kGateBit, "01I00101717", 0, {1, 'I', Packed(15, 1), 15, 16}},
      {kKtPlc5, kGateBit, "01$O:7/17", 0, {1, 'O', Packed(7, 0), 15, 16}},
      {kKtPlc5, kWordGate, "01I001001", 0, {1, 'I', Packed(1, 1), kNoBit, 16}},
      {kKtSlc, kWordGate, "01I001001", 1, {}},  // an SLC 500 I/O address needs its word column
      {kKtSlc, kGateBit, "01$I:2.1/4", 0, {1, 'I', Packed(2, 1, 1), 4, 16}},
      {kKtSlc, kWordGate, "01$I:1.2", 0, {1, 'I', Packed(1, 1, 2), kNoBit, 16}},
      {kKtPlc5, kGateBit, "01N00700015", 0, {1, 'N', Packed(0, 7), 15, 16}},
      {kKtPlc5, kGateBit, "01N00700016", 1, {}},
      {kKtPlc5, kGateBit, "01$N10:100/15", 0, {1, 'N', Packed(100, 10), 15, 16}},
      {kKtPlc5, kGateBit, "01$N100:100/1", 0, {1, 'N', Packed(100, 100), 1, 16}},  // 13 characters
      {kKtPlc5, kGateString, "01$ST10:100", 0, {1, 'G', Packed(100, 10), kNoBit, 16}},
      {kKtPlc5, kWordGate, "01$N7:-5", 1, {}},
      {kKtPlc5, kWordGate, "18$N7:0", 1, {}},
      {kKtPlc5, kWordGate, "81N007000", 1, {}},
      {kKtPlc5, kWordGate, "77N007000", 0, {63, 'N', Packed(0, 7), kNoBit, 16}},
      {kKtxSlc, kGateBit, "17$B3:2/4", 0, {15, 'B', Packed(2, 3), 4, 16}},
      {kKtNoPlc, kWordGate, "01N007000", 1, {}},
      {{kCardUnsupported, kPlc5, 0}, kWordGate, "01N007000", 0, {1, 'N', Packed(0, 7), kNoBit, 16}},
      {kDh485, kWordGate, "05$N7:0", 0, {5, 'N', Packed(0, 7), kNoBit, 16}},
      {kDh485, kWordGate, "31N007000", 0, {31, 'N', Packed(0, 7), kNoBit, 16}},
      {kDh485, kWordGate, "32N007000", 1, {}},
      {kDh485Max10, kWordGate, "10$N7:0", 0, {10, 'N', Packed(0, 7), kNoBit, 16}},
      {kDh485Max10, kWordGate, "11$N7:0", 1, {}},
      {kDh485, kGateBit, "19$I:3.2/1", 0, {19, 'I', Packed(3, 1, 2), 1, 16}},
      {kDh485, kGateString, "17G009000", 0, {17, 'G', Packed(0, 9), kNoBit, 16}},
      {kDh485, kGateString, "19G009000", 1, {}},  // string files keep octal node columns on DH-485
      {kDh485, kGateFloat, "09$F8:49", 0, {9, 'F', Packed(49, 8), kNoBit, 32}},
      {kKtPlc5, kWordGate, "01N007005    ", 0, {1, 'N', 28677, kNoBit, 16}},
      {kKtPlc5, kWordGate, "01N007005     ", 1, {}},  // 14 characters: not a fixed-column address
  };
  // Returned by reference, so a loop over the cases copies neither the vector nor its gates.
  return cases;
}

// Block admission check.
struct BlockCase {
  Network net;
  int32_t gateType;
  // Counts elements, not words. The limit works out at 100 words: 100 integers or 50 floats pass,
  // while 51 floats would need 102 words and are refused.
  int32_t count;
  const char* text;
  int32_t result;
  GateDefinition gate;  // checked when result is 0
  // Most refusals are silent. Lines are expected only when the scanner fails or when a word gate
  // names an X file.
  std::vector<LogLine> logs;
};

inline const std::vector<BlockCase>& BlockCases() {
  // A count of 0 or less is still checked as a gate and can succeed. With count 0 a subelement
  // such as T4:0 word 2 is allowed, but with count 1 it is refused, since consecutive elements do
  // not hold that word side by side. A bit column is refused even at count 0. Symbolic text is
  // refused at any count, though it is scanned first: Q7:0 leaves the scanner's two lines, whereas
  // N7:0 leaves none. An SLC 500 input without its word column fails here as it does in the
  // parser.
  static const std::vector<BlockCase> cases = {
      {kKtPlc5, kWordGate, 100, "01N007000", 0, {1, 'N', Packed(0, 7), kNoBit, 16}, {}},
      {kKtPlc5, kWordGate, 101, "01N007000", 1, {}, {}},
      {kKtPlc5, kWordGate, 0, "01N007000", 0, {1, 'N', Packed(0, 7), kNoBit, 16}, {}},
      {kKtPlc5, kWordGate, -5, "01N007000", 0, {1, 'N', Packed(0, 7), kNoBit, 16}, {}},
      {kKtPlc5, kGateBit, 10, "01N007000", 0, {1, 'N', Packed(0, 7), kNoBit, 16}, {}},
      {kKtPlc5, kGateFloat, 50, "01F008000", 0, {1, 'F', Packed(0, 8), kNoBit, 32}, {}},
      {kKtPlc5, kGateFloat, 51, "01F008000", 1, {}, {}},
      {kKtPlc5, kWordGate, 100, "01B003000", 0, {1, 'B', Packed(0, 3), kNoBit, 16}, {}},
      {kKtPlc5, kWordGate, 100, "01S002000", 0, {1, 'S', Packed(0, 2), kNoBit, 16}, {}},
      {kKtPlc5, kWordGate, 100, "01I001010", 0, {1, 'I', Packed(8, 1), kNoBit, 16}, {}},
      {kKtPlc5, kWordGate, 100, "01O000000", 0, {1, 'O', Packed(0, 0), kNoBit, 16}, {}},
      {kKtSlc, kWordGate, 1, "01I001000", 1, {}, {}},
      {kKtPlc5, kWordGate, 1, "01T00400002", 1, {}, {}},
      {kKtPlc5, kWordGate, 0, "01T00400002", 0, {1, 'T', Packed(0, 4, 2), kNoBit, 16}, {}},
      {kKtPlc5, kWordGate, 0, "01C00500001", 0, {1, 'C', Packed(0, 5, 1), kNoBit, 16}, {}},
      {kKtPlc5, kWordGate, 1, "01R00600001", 1, {}, {}},
      {kKtPlc5, kGateFloat, 0, "01P01000002", 0, {1, 'P', Packed(0, 10, 2), kNoBit, 32}, {}},
      {kKtPlc5, kGateFloat, 1, "01P01000002", 1, {}, {}},
      {kKtPlc5, kWordGate, 0, "01T0040000013", 1, {}, {}},
      {kKtPlc5, kWordGate, 1, "01$N7:0", 1, {}, {}},
      {kKtPlc5, kWordGate, 0, "01$N7:0", 1, {}, {}},
      {kKtPlc5, kWordGate, 0, "01$T4:0.ACC", 1, {}, {}},
      {kKtPlc5, kWordGate, 1, "01N00700003", 1, {}, {}},
      {kKtPlc5, kWordGate, 1, "01G009000", 1, {}, {}},
      {kKtPlc5, kWordGate, 1, "01$Q7:0", 1, {}, ScanFails("File Type (Q) not found!")},
      {kKtPlc5, kWordGate, 1, "01X00701020", 1, {}, {{kLogDetail, kNotInBlocks}}},
      {kKtPlc5, kGateString, 1, "01X00701020", 1, {}, {}},
      {kKtPlc5, kGateString, 1, "01G009000", 1, {}, {}},
      {kDh485, kWordGate, 100, "30N007000", 0, {30, 'N', Packed(0, 7), kNoBit, 16}, {}},
  };
  // Cases are independent of one another, so rows can be added in any order; a new accepted row
  // must fill in the gate, because its fields are checked.
  return cases;
}

}  // namespace addrtest
