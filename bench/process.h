// Child processes for whole-process measurements: wall time from fork to
// reaping, and the child's own CPU time from wait4's resource usage.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessRun {
    int status = -1;        // exit status, or 128 + signal
    double wall = 0;        // seconds
    double user = 0;        // seconds of CPU in user mode
    double sys = 0;         // seconds of CPU in the kernel
    long max_rss_kb = 0;    // the largest resident set, kilobytes
    std::string out;        // standard output, when captured
};

// Runs argv[0] (searched in PATH) in `dir` (empty: here) and waits for it.
// Standard output is captured when `capture` is set, else discarded;
// standard error goes to `errfile` (empty: discarded).
ProcessRun Process_run(const std::vector<std::string>& argv, bool capture,
                       const std::string& dir = "", const std::string& errfile = "");

// A child left running: its standard output stays readable line by line.
struct Background {
    pid_t pid = -1;
    int out = -1;
};

bool Background_start(const std::vector<std::string>& argv, Background* child,
                      const std::string& errfile = "");
// Next line of the child's output, waiting up to `timeout_ms`; false at
// end of output or time-out.
bool Background_line(Background* child, std::string* line, int timeout_ms);
// Sends `sig`, then reaps the child; returns its status as Process_run does.
int Background_stop(Background* child, int sig);
