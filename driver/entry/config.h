// The instance's configuration file "rukKT%.2d.int": card type and parameters, tries, and the
// PLC family of each DH+ node.
#pragma once

#include <cstdint>
#include <cstdio>

struct InstanceContext;

constexpr int kConfigLineMax = 135;  // kept characters per line

// Reads the next line: only characters 0x21..0x7F are kept, upper-cased; at most
// kConfigLineMax of them, the rest of a longer line is dropped. Returns false when the file
// ended before any kept character since the last newline.
bool ReadConfigLine(std::FILE* file, char (&line)[kConfigLineMax + 1]);

// Reads the instance's file into the context. 1: a usable configuration, 0: not.
int ReadIntFile(uint32_t instanceNumber, InstanceContext& ctx);
