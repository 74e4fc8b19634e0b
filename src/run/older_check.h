// The check that a signed release is not older than the release that last
// went into the machine, run right after the release check before the
// first frame. It compares versions (release/version_order.h) with the
// machine's latest release (record/latest_release.h); an older one, or
// under the policy one whose order cannot be told, is refused unless the
// operator lets it in on purpose: --allow-older, or Yes to the dialog's
// question.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "loader/preflight.h"
#include "record/shared_config.h"
#include "release/older.h"
#include "release/preflight_check.h"

namespace run {

struct OlderCheck {
    // Given by the run.
    release::ReleaseStep* release = nullptr;  // the release check just before, whose verdict this may refuse
    std::string machine;          // the machine's serial number; "" none
    record::SharedConfig shared;  // the shared record; not configured: none
    std::string history;          // this PC's history file
    bool require_signed = false;  // the site's policy
    bool allow_older = false;     // let an older release in without asking
    // Asked, with the question, when an older release would be refused; true lets it in.
    std::function<bool(const std::string& question)> confirm;
    // Filled by the check.
    //   ""                not checked (no signed release, or the run ended before)
    //   "no machine"      no serial number: nothing to compare with
    //   "no earlier run"  the record and the history hold no release that went into it
    //   "unknown"         none found, but not every place could be read (`note` says why)
    //   "newer", "same", "older", "not comparable"   against `latest`
    std::string state;
    bool found = false;           // `latest` and the fields below hold the machine's latest release
    release::MachineRelease latest;
    std::string latest_run_id, latest_host, latest_source;
    std::string note;             // what the operator must be told; "" when nothing
    bool allowed = false;         // an older release went on because the operator let it
};

// The check of `check` for Preflight::checks, after the release check; its
// refusals are the release's ("release").
PreflightCheck older_check(OlderCheck* check);

// {check, latest: {version, time, run_id, host, source} or null, note}; null when not checked.
nlohmann::ordered_json older_check_json(const OlderCheck& check);

}  // namespace run
