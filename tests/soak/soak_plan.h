// Fault plans for the soak: one complete download run (erase and units, each
// with its own firmware image) against the simulated machine with faults
// drawn from a seed. The same seed gives the same plan.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "support/hexgen.h"

namespace soak {

// How much a plan may cost: quick plans keep every run well under a second
// or two (CTest); thorough plans also silence stations, make long fault
// bursts and larger images (scripts/soak.sh).
enum class Depth { Quick, Thorough };

struct UnitPlan {
    int station = 0;
    tvtest::Image image;
    tvtest::HexOptions hex;
};

struct Plan {
    uint64_t seed = 0;
    bool erase = false;
    std::vector<UnitPlan> units;  // in station order
    sim::Options options;
    // Stations whose step a fault of the plan may fail: a station that
    // reports fatal or not connected, or never answers.
    std::set<int> doomed;
    // A burst of 11 or more spoiled answers in a row: any step may end with
    // the link fatal.
    bool may_turn_fatal = false;
    // A station that never answers while the link is still connecting is
    // polled without end: only the operator (the run's time limit) stops it.
    bool may_poll_forever = false;
    // The adapter is pulled out this long after the run starts (0: never).
    double hangup_seconds = 0;
    // Expected wall time of the run's faults, for its time bound.
    double fault_seconds = 0;

    bool hard() const { return !doomed.empty() || may_turn_fatal || may_poll_forever || hangup_seconds > 0; }
    std::string describe() const;
};

Plan make_plan(uint64_t seed, Depth depth);

// "nak", "drop", "corrupt", "short", "long".
const char* fault_name(sim::Fault f);

}  // namespace soak
