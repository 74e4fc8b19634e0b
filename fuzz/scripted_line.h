// A serial line played from a script, in place of the POSIX port layer, so
// that the fuzzer drives the real dispatcher, channel, link master and
// sequencer at full speed without a pseudo-terminal. Time does not pass:
// a wait completes the pending write first, then the pending read, taking
// the read's bytes from the script.
//
// Script, one instruction per completed read:
//   0x00..0x7F  k = byte % 16 raw bytes follow; they arrive on the line (a
//               read takes at most the bytes it asked for, the rest wait
//               for the next purge); k = 0 is silence (a time-out)
//   0x80..0xEF  one byte follows: a sound 8-byte answer carrying it as the
//               answer byte
//   0xF0        the device goes away (the read fails)
//   0xF1        a line-status error is reported, then the read is silent
//   0xF2..0xFF  silence
// When the script is exhausted the line is silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct LineTally {
    // Sent by the program.
    uint32_t writes = 0;
    uint32_t disconnects = 0;
    uint32_t bad_writes = 0;
    uint32_t exchange_errors = 0;    // a frame sent without its own receive armed         // a frame that fails its own envelope
    uint32_t overlapping_writes = 0; // a write started before the last one completed
    // Receives.
    uint32_t reads = 0;              // reads armed
    uint32_t reads_failed = 0;
    uint32_t reads_aborted = 0;      // a read armed when the input was purged
    uint32_t timeouts = 0;           // reads completed with nothing
    uint32_t length_errors = 0;
    uint32_t checksum_errors = 0;
    uint32_t sound = 0;              // accepted 8-byte answers delivered
    uint32_t line_errors = 0;        // line-status errors reported
    uint32_t opens = 0;
    uint32_t closes = 0;
    bool script_done = false;        // every instruction has been played
};

void Line_load(const uint8_t* script, size_t size);
const LineTally& Line_tally();
// The data frames written, in order (whole frames).
const std::vector<std::vector<uint8_t>>& Line_frames();
// Frees what the run stored, so that a run frees all it allocated and
// libFuzzer's leak check has nothing to look into.
void Line_release();
