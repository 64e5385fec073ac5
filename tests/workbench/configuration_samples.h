// Configuration files and gate lists as engineers write them, right and wrong: the checker's
// tables, which the parity check of every configuration reader feeds to each reader as well.
#pragma once

#include <ostream>

namespace {

// Files the driver reads in all their odd ways; the checker must read each the same.
inline const char* const kConfigurations[] = {
    "X,D000,0300,10,2,3\n01=PLC5\n02=SLC500\n03=PLC5\n",
    "x,d000,300,10,1,3\r\n05:slc500\r\n",
    "T,D000,0300,10,8\n17 = PLC5\n",
    "X D000 0300 10 2 3\n01=PLC5\n",
    "X,D000,0300,18,2,3\n01=PLC-5\n02 = SLC5\n10 PLC5\n",
    "X,DOOO,0300,10,2,1\n01=PLC5\n",
    "\xEF\xBB\xBFX,D000,0300,10,2,3\n01=PLC5\n\n# comment\n02=SLC500 # was PLC5\n77=SLC500\n",
    "4,D000,1,6,31,3\n01=PLC5\n",
    "4,C800,7,9,40,0\n",
    "# main card\nX,D000,0300,10,2,3\n01=PLC5\n",
    "X,0xD000,0x300,10,3,5\n01=PLC5\n01=SLC500\n",
    "S,D000,0300,10,3\n01=PLC5\n",
    "\nX,D000,0300,10,2,5\n01=PLC5\n",
    "",
};

// One broken file and the finding the checker should give for it. Here problem and hint are
// fragments, so the checker's wording around them can change without touching the table.
struct BrokenCase {
  const char* name;
  const char* text;
  // Lines are counted from 1 in the file as written, with blank and comment lines included.
  // NoNodeLine has 0, because its finding is about the whole file and no single line is to blame.
  int line;
  const char* problem;  // part of the finding's text
  const char* hint;     // part of its hint
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BrokenCase. Without it a failing case would be shown as the raw bytes of the struct instead of,
// say, FamilyWithDash.
inline void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

inline const BrokenCase kBrokenConfigurations[] = {
    {"FamilyWithDash", "X,D000,0300,10,2,3\n01=PLC-5\n02=SLC500\n", 2,
     "family \"PLC-5\" is neither PLC5 nor SLC500", "write 01=PLC5"},
    {"FamilyShort", "X,D000,0300,10,2,3\n01=PLC5\n02=SLC5\n", 3, "family \"SLC5\" is neither",
     "write 02=SLC500"},
    {"BlankOnlyBeforeFamily", "X,D000,0300,10,2,3\n01=PLC5\n10 PLC5\n", 3,
     "only a blank between node and family", "write 10=PLC5"},
    {"BlanksForCommas", "X D000 0300 10 2 3\n01=PLC5\n", 1, "a blank after the card letter",
     "separate the fields with commas"},
    {"BlanksBetweenFields", "X,D000 0300 10 2 3\n01=PLC5\n", 1, "fields separated by blanks", "commas"},
    {"OwnNodeNotOctal", "X,D000,0300,18,2,3\n01=PLC5\n", 1,
     "the own node address \"18\" is not an octal number", "8 is written 10"},
    {"NodeLineNotOctal", "X,D000,0300,10,2,3\n01=PLC5\n08=PLC5\n", 3, "node \"08\" is not two octal digits",
     "decimal 8 is 10"},
    {"NodeLineOneDigit", "X,D000,0300,10,2,3\n1=PLC5\n02=SLC500\n", 2, "node \"1\" is not two octal digits",
     "two digits: 01=PLC5"},
    {"SegmentNotHex", "X,DOOO,0300,10,2,3\n01=PLC5\n", 1, "segment \"DOOO\" is not a hexadecimal number",
     "such as D000"},
    {"TriesTooFew", "X,D000,0300,10,2,1\n01=PLC5\n", 1, "tries 1 is read as 3", "3 or more"},
    {"TriesTooMany", "X,D000,0300,10,2,40\n01=PLC5\n", 1, "tries 40: a station that does not answer",
     "3 to 10"},
    {"CommentFirst", "# main card\nX,D000,0300,10,2,3\n01=PLC5\n", 1, "the file starts with a comment",
     "no comments"},
    {"CommentLine", "X,D000,0300,10,2,3\n# the mixer\n01=PLC5\n", 2,
     "a comment: the driver does not know comments", "remove the line"},
    {"CommentNamingTheOtherFamily", "X,D000,0300,10,2,3\n02=SLC500 # was PLC5\n", 2,
     "names both PLC5 and SLC500: the driver takes PLC5", "nothing else"},
    {"CommentOnTheCardLine", "X,D000,0300,10,2,3 # main card\n01=PLC5\n", 1, "a comment on the card line",
     "remove the comment"},
    {"Utf16",
     "\xFF\xFE"
     "X,D000,0300,10,2,3\n01=PLC5\n",
     1, "UTF-16", "plain ASCII"},
    {"NoNodeLine", "X,D000,0300,10,2,3\n", 0, "no node line names PLC5 or SLC500", "01=PLC5"},
    {"UnknownCard", "Q,D000,0300,10,2,3\n01=PLC5\n", 1, "card type \"Q\" is not one the driver knows",
     "X (KTX card"},
    {"MissingField", "X,D000,0300,10\n01=PLC5\n", 1, "the baud selector is missing", "has 5 fields"},
    {"NodeTwice", "X,D000,0300,10,2,3\n01=PLC5\n01=SLC500\n", 3, "node 01 was configured already on line 2",
     "one line per node"},
    {"Dh485WithNodeLines", "4,D000,1,6,31,3\n01=PLC5\n", 2, "the driver does not read this line", "remove"},
    {"BlankFirstLine", "\nX,D000,0300,10,2,5\n01=PLC5\n", 1, "the first line is empty",
     "start the file with the card line"},
    {"Dh485BaudOutOfRange", "4,D000,1,9,31,3\n", 1, "baud selector 9 is not 1 to 7", "9600"},
};

}  // namespace
