// The data table the plant-level tests and the soak give every simulated station: one file of
// each kind a gate can name (outputs, inputs, status, bits, timers, counters, control, integers,
// floats, strings, a second integer file) and, on a PLC-5, a PID file.
#pragma once

#include "station.h"

inline void AddPlantDataTable(sim::Station& s) {
  s.AddFile("O", 0, 8);
  s.AddFile("I", 1, 32);
  s.AddFile("S", 2, 16);
  s.AddFile("B", 3, 16);
  s.AddFile("T", 4, 8);
  s.AddFile("C", 5, 8);
  s.AddFile("R", 6, 8);
  s.AddFile("N", 7, 120);
  s.AddFile("F", 8, 60);
  s.AddFile("ST", 9, 4);
  s.AddFile("N", 11, 40);
  if (s.family() == sim::Family::kPlc5) s.AddFile("PD", 10, 2);
}
