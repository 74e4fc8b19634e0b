/*
 * Finds the newest successful, non-simulated run that put a release into one machine, looking
 * first in the shared record and then in this PC's history. Both searches offer their matching
 * runs to keep_latest(), which holds the newest in one LatestRelease. A place that cannot be read,
 * or not far enough back, goes through add_unread(), so a caller has to look at `complete` before
 * taking "not found" as "none".
 */
#include "record/latest_release.h"

#include <filesystem>
#include <vector>

#include "record/sync.h"

namespace record {

namespace {

// The later of the two by start time (times as utc_now() writes them sort as text).
void keep_latest(LatestRelease* latest, const RunRecord& run, const char* source)
{
    // On equal times the one already held stays. The shared record is searched first, so a run
    // that is in both places is reported as from the shared record.
    if (latest->found && run.time <= latest->run.time)
        return;
    latest->found = true;
    latest->run = run;
    latest->source = source;
}

void add_unread(LatestRelease* latest, const std::string& what)
{
    latest->complete = false;
    latest->unread += (latest->unread.empty() ? "" : "; ") + what;
}

void search_shared(LatestRelease* latest, const std::string& machine, const SharedConfig& shared)
{
    RecordQuery query;
    query.machine = machine;
    query.count = LATEST_RELEASE_LOOKBACK;
    query.simulated = false;
    std::vector<RunRecord> runs;
    std::string error;
    if (!find_shared(shared, query, &runs, &error)) {
        add_unread(latest, "the shared record cannot be read (" + error + ")");
        return;
    }
    bool any = false;
    for (const RunRecord& run : runs)
        if (release_went_in(run, machine)) {
            keep_latest(latest, run, "shared record");
            any = true;
        }
    // A full answer without a match leaves older runs unseen: 100 runs and no release is reported
    // as unread, while 40 runs and no release means there were no more to look at.
    if (!any && static_cast<int>(runs.size()) >= query.count)
        add_unread(latest, "none of the machine's latest " + std::to_string(query.count) +
                               " runs in the shared record put a release in, and older ones were not read");
}

void search_history(LatestRelease* latest, const std::string& machine, const std::string& path)
{
    std::error_code ec;
    // A missing file leaves `ec` clear and is no error; `ec` is set when the question itself
    // failed.
    if (path.empty() || !std::filesystem::exists(std::filesystem::u8path(path), ec)) {
        if (ec)
            add_unread(latest, "this PC's history cannot be read (" + path + ": " + ec.message() + ")");
        return;  // no history yet: this PC has put nothing into any machine
    }
    // A directory opens and reads as empty: that would claim "none".
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), ec)) {
        add_unread(latest, "this PC's history cannot be read (" + path + ": not a regular file)");
        return;
    }
    std::vector<HistoryEntry> entries;
    std::vector<int> damaged;
    std::string error;
    if (!history_read(path, &entries, &damaged, &error)) {
        add_unread(latest, "this PC's history cannot be read (" + error + ")");
        return;
    }
    for (const HistoryEntry& entry : entries) {
        RunRecord run;
        std::string why;
        if (history_record(entry.run, &run, &why) && release_went_in(run, machine))
            keep_latest(latest, run, "history");
    }
}

}  // namespace

bool release_went_in(const RunRecord& run, const std::string& machine)
{
    return run.machine == machine && !run.simulated && run.outcome == "success" && !run.release_version.empty();
}

LatestRelease latest_release(const std::string& machine, const SharedConfig& shared, const std::string& history)
{
    LatestRelease latest;
    // Without a machine nothing is searched, and the result is "not found" with `complete` still
    // true.
    if (machine.empty())
        return latest;
    if (shared.configured())
        search_shared(&latest, machine, shared);
    search_history(&latest, machine, history);
    return latest;
}

}  // namespace record
