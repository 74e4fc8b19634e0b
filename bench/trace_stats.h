// Timing of one download from the command line's trace file: where the
// wall time of the wire-timed run went, exchange by exchange.
#pragma once

#include <string>

struct TraceStats {
    bool ok = false;
    int exchanges = 0;           // frames sent that were followed by an answer
    double data_bytes = 0;       // data bytes in data frames (resends included)
    double data_phase = 0;       // first data frame sent .. answer to the last one, seconds
    double wire_ideal = 0;       // line time of every exchange of that phase at 38400 8E1
    double turnaround_sum = 0;   // answer received .. next frame handed out, in the program
    double turnaround_median = 0;
    double turnaround_p99 = 0;
    double excess_sum = 0;       // frame handed out .. answer received, beyond the line time
    double excess_median = 0;
    double excess_p99 = 0;
};

// `char_seconds` is the line time of one character.
TraceStats Trace_analyse(const std::string& path, double char_seconds);
