// What ended a run, worked out once the link is closed, and the run kept in
// the history.
#pragma once

#include <string>

#include "run/run.h"

namespace run {

// What the run saw of a stop, and of a port that failed once open.
struct Stop {
    std::string phase;         // "while RAX was programming" ...
    bool waiting = false;      // no station had answered yet
    int row = -1;              // the step under way
    int code = -1;             // its station's status code then
    std::string port_failure;  // the channel's reason when the open port failed
};

// Fills `run->cause` (and the stop's phase and note) from what the run saw;
// a refusal's cause is already there.
void find_cause(Run* run, const Stop& stop);

// Makes the run's record and appends it to the history (the path, or why
// not, in the run).
void keep_history(Run* run, const Request& request);

}  // namespace run
