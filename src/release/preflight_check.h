// The release check as a further check of the run's check before the first
// frame (loader/preflight.h): it judges the unit files' bytes as the
// preflight read them, and reads only the folder's manifest and signature,
// so that what it passes is what the run sends.
#pragma once

#include <string>

#include "loader/preflight.h"
#include "release/keyring.h"
#include "release/verdict.h"

namespace release {

struct ReleaseStep {
    // Given by the caller.
    std::string folder;           // the firmware folder; "" for the working directory
    bool require_signed = false;  // the site's policy: signed by a trusted key, and whole
    std::string machine_type;     // the site's machine type; "" when it sets none
    Keyring keyring;              // the trusted keys
    // Filled by the check.
    bool ran = false;             // the preflight came as far as the release check
    Result result;                // its verdict
};

// The check of `step` for Preflight::checks, named "release". A refusal
// names the unit file it is about (`path`, and `unit` when the run sends
// it) or none, with the whole reason as its text.
PreflightCheck preflight_check(ReleaseStep* step);

}  // namespace release
