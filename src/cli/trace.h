// The line trace of --trace FILE: a first line "# tervak-cli X.Y.Z", then one
// line per frame sent and per answer received, written through a large stdio
// buffer so the line is not slowed.
//   <seconds> TX <station> <command decoded> len <bytes>
//   <seconds> RX <station> <answer decoded or receive error> len <bytes>
// The station of an answer is the one the last frame was sent to; 255 is
// written as ALL.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Opens `path` and registers the trace with the link; false with `error`.
bool Trace_open(const std::string& path, std::string* error);
// Unregisters, flushes and closes.
void Trace_close();

// One line (without its time stamp and line end) for a frame or an answer.
// `station` is the station addressed by the exchange an answer belongs to.
std::string Trace_describe(int sent, const uint8_t* frame, int length, int result, int station);

}  // namespace cli
