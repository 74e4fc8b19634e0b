// The latest release that went into a machine: its latest successful run
// with a release (outcome success, a release version, not against the
// simulated machine), from the shared record where one is set up and from
// this PC's history (where runs wait that the shared record has not got
// yet). What could not be read is said, so that "none" is only claimed
// when every place was read.
#pragma once

#include <string>

#include "record/history.h"
#include "record/shared_config.h"

namespace record {

// The machine's runs the shared record is asked for: the latest ones, of
// which the latest successful one with a release is taken.
constexpr int LATEST_RELEASE_LOOKBACK = 100;

struct LatestRelease {
    bool found = false;
    RunRecord run;          // that run, when found
    std::string source;     // where it was found: "shared record", "history"
    bool complete = true;   // every place that could hold a later one was read
    std::string unread;     // when not complete: what could not be read, and why
};

// Whether `run` counts as a release that went into `machine`.
bool release_went_in(const RunRecord& run, const std::string& machine);

// The latest release that went into `machine` ("" none: nothing is looked
// up), from the shared record of `shared` when configured and from the
// history file at `history` ("" none).
LatestRelease latest_release(const std::string& machine, const SharedConfig& shared, const std::string& history);

}  // namespace record
