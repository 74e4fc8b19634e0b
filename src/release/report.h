// The release verdict as the reports and the history write it.
#pragma once

#include <nlohmann/json.hpp>

#include "release/verdict.h"

namespace release {

// {name, version, machine_type, manifest_sha256, signed_by, key, verdict,
// cause, reason, missing}; what does not apply is null.
nlohmann::ordered_json release_json(const Result& result);

}  // namespace release
