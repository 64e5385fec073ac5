// A string kept in an integer file, two characters to a word: recorded when an X or Y gate is
// parsed, delivered to its gate whenever a block read covers it.
#pragma once

#include <cstdint>

struct StringDefinition {
  StringDefinition* next;  // older definition, or null
  int32_t gateId;          // the host's gate, given back when the string is delivered
  int32_t node;
  int32_t fileLetter;  // 'X': first character in the low byte; 'Y': in the high byte
  int32_t fileNumber;
  int32_t startElement;
  int32_t length;  // characters, two to a word from the start element on
};
