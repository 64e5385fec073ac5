// The edge node's bdSeq kept across runs (rukhost serve --mqtt-state FILE). Sparkplug hosts match
// an NDEATH to its NBIRTH by bdSeq and expect the next session's to be the next number; a node
// that started at 0 on every run could have its new birth taken for the session the last run's
// will closed. The file holds the bdSeq of the latest session begun, as "bdSeq N"; it is this
// user's alone (0600), and replaced whole (a temporary file renamed over it), so that a crash
// leaves the old number or the new one, never half of either. Linux builds only.
#pragma once

#include <cstdint>
#include <string>

namespace rukhost {

// The bdSeq the next session starts with: one after the file's (modulo 256), 0 when the file
// is not there yet. False, with the reason, for a file that is not this user's own state file.
bool NextBdSeqFromState(const std::string& path, uint64_t* next, std::string* error);
// Records bdSeq as the latest session's.
bool SaveBdSeqState(const std::string& path, uint64_t bdSeq, std::string* error);

}  // namespace rukhost
