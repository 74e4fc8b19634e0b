/*
 * Flattens a check's result into one JSON object whose keys stay in the order assigned, which
 * ordered_json preserves. Each key is written whatever the verdict.
 */
#include "release/report.h"

namespace release {

namespace {

nlohmann::ordered_json text_or_null(const std::string& text)
{
    // A default-built json value is null.
    return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

}  // namespace

nlohmann::ordered_json release_json(const Result& result)
{
    nlohmann::ordered_json j;
    j["name"] = text_or_null(result.name);
    j["version"] = text_or_null(result.version);
    j["machine_type"] = text_or_null(result.machine_type);
    j["manifest_sha256"] = text_or_null(result.manifest_sha256);
    j["signed_by"] = text_or_null(result.signed_by);
    j["key"] = text_or_null(result.key);
    j["verdict"] = verdict_name(result.verdict);
    // front() on an empty list is undefined, so a refusal without problems leaves cause and reason
    // null.
    const bool refused = result.verdict == Verdict::Refused && !result.problems.empty();
    j["cause"] = refused ? nlohmann::ordered_json(cause_name(result.problems.front().cause)) : nlohmann::ordered_json();
    j["reason"] = refused ? nlohmann::ordered_json(result.problems.front().text) : nlohmann::ordered_json();
    j["missing"] = result.missing;
    return j;
}

}  // namespace release
