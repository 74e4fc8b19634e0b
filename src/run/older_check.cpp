/*
 * Holds a signed release against the one that last went into the same machine, as a preflight step
 * that can stop the run. older_check() wraps an OlderCheck for the preflight, check_older() fills
 * it in and returns 1 to go on or 0 to refuse, and older_check_json() turns what was noted into
 * JSON. They share the OlderCheck by pointer, so it must outlive the preflight, and the JSON tells
 * something only after the check has run.
 */
#include "run/older_check.h"

#include "record/latest_release.h"

namespace run {

namespace {

int check_older(void* context, const Preflight&, PreflightRefusal* refusal)
{
    auto* check = static_cast<OlderCheck*>(context);
    release::Result& result = check->release->result;
    // Only a signed release says for sure which release it is.
    if (!check->release->ran || result.verdict != release::Verdict::Signed)
        return 1;
    // Without a machine name there is no history to look up, so the release goes on and the state
    // says why.
    if (check->machine.empty()) {
        check->state = "no machine";
        return 1;
    }
    const record::LatestRelease latest = record::latest_release(check->machine, check->shared, check->history);
    if (!latest.found) {
        // Nothing found is a fact only if the whole history could be read; otherwise the state is
        // "unknown" and the note tells what was not read. Both let the run go on.
        check->state = latest.complete ? "no earlier run" : "unknown";
        if (!latest.complete)
            check->note = "machine " + check->machine + ": which release went into it last is unknown: " +
                          latest.unread + "; release " + result.version + " was not compared with it";
        return 1;
    }
    check->found = true;
    check->latest = {check->machine, latest.run.release_version, latest.run.time};
    check->latest_run_id = latest.run.run_id;
    check->latest_host = latest.run.host;
    check->latest_source = latest.source;
    if (!latest.complete)
        check->note = "machine " + check->machine + ": compared with this PC's history only: " + latest.unread;

    const release::VersionOrder order = release::compare_versions(result.version, check->latest.version);
    check->state = release::version_order_name(order);
    // Putting 4.9 over 4.12 is Older, as 9 is less than 12, and is held back with or without the
    // policy. Versions that cannot be compared are held back only when signed releases are
    // required.
    const bool refusing = order == release::VersionOrder::Older ||
                          (order == release::VersionOrder::NotComparable && check->require_signed);
    const std::string fact = release::older_fact(result.version, check->latest, order);
    // Appends with "; ", because the note may already hold the remark about an incomplete history.
    auto add_note = [check](const std::string& text) {
        check->note += (check->note.empty() ? "" : "; ") + text;
    };
    if (!refusing) {
        if (order == release::VersionOrder::NotComparable)
            add_note(fact + "; going on, as the site does not require signed releases");
        return 1;
    }
    // The question is asked only if allow_older is not set. With no confirm function there is
    // nobody to ask, and the release is refused.
    if (check->allow_older || (check->confirm && check->confirm(release::older_question(result.version,
                                                                                          check->latest, order)))) {
        check->allowed = true;
        add_note(fact + ": put in on purpose" + (check->allow_older ? " (--allow-older)" : " (answered Yes)"));
        return 1;
    }
    // This changes the release's own Result from Signed to Refused. The problem goes in front
    // because release::summary() shows the first one.
    result.verdict = release::Verdict::Refused;
    result.problems.insert(result.problems.begin(), release::older_problem(result.version, check->latest, order));
    refusal->text = result.problems.front().text;
    return 0;
}

nlohmann::ordered_json text_or_null(const std::string& text)
{
    return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

}  // namespace

PreflightCheck older_check(OlderCheck* check)
{
    return {"release", &check_older, check};
}

nlohmann::ordered_json older_check_json(const OlderCheck& check)
{
    // An empty state means that the check did not run or met no signed release, which gives null
    // instead of an object.
    if (check.state.empty())
        return nullptr;
    nlohmann::ordered_json j;
    j["check"] = check.state;
    if (check.found)
        j["latest"] = {{"version", check.latest.version},
                       {"time", check.latest.time},
                       {"run_id", text_or_null(check.latest_run_id)},
                       {"host", text_or_null(check.latest_host)},
                       {"source", check.latest_source}};
    else
        j["latest"] = nullptr;
    j["note"] = text_or_null(check.note);
    return j;
}

}  // namespace run
