// The texts of a release older than the machine's: the refusal (as the
// verdict's first problem), the question the dialog asks before letting
// one go in on purpose, and the date of the newer run as they show it.
#pragma once

#include <string>

#include "release/verdict.h"
#include "release/version_order.h"

namespace release {

// The release that last went into the machine.
struct MachineRelease {
    std::string machine;   // its serial number
    std::string version;   // the release's version
    std::string time;      // when that run began, UTC as utc_now() writes it
};

// "2026-12-01 14:22 UTC" for "2026-12-01T14:22:05Z"; anything else as it is.
std::string run_date(const std::string& utc);

// The refusal of release `version` against `latest`: Cause::Older when it is
// older, Cause::NotComparable when which is newer cannot be told.
Problem older_problem(const std::string& version, const MachineRelease& latest, VersionOrder order);

// "release 2.3.0 is older than 2.4.1, which went into machine SN-7 on
// 2026-12-01 14:22 UTC" (or "... cannot tell which is newer: ..."): the
// first part of the refusal, the question and the notes.
std::string older_fact(const std::string& version, const MachineRelease& latest, VersionOrder order);

// The dialog's question: the fact, and whether to go back on purpose.
constexpr const char* OLDER_CAPTION = "Older Release";
std::string older_question(const std::string& version, const MachineRelease& latest, VersionOrder order);

}  // namespace release
