// One soak run: a fault plan carried out as the dialog carries out a run
// (Load_open, Load_erase, Load_unit for each unit, Load_close) through the
// real channel on the simulated machine's pseudo-terminal, then checked.
#pragma once

#include <cstdint>
#include <string>

#include "soak/soak_plan.h"

namespace soak {

struct RunReport {
    bool success = false;         // every step returned 1
    std::string failed_step;      // "erase" or the unit's name, when one failed
    std::string reason;           // how it failed: station status, fatal link, stopped
    std::string broken;           // empty when every check held, else what broke
    bool unexplained = false;     // a step failed that the plan's faults do not explain
    double seconds = 0;
    uint64_t faults_injected = 0; // answers the machine spoiled
    uint64_t frames = 0;          // frames the machine received
};

// Carries out `plan` with its unit files in `workdir` (created if needed).
RunReport run_plan(const Plan& plan, const std::string& workdir);

}  // namespace soak
