/*
 * Builds the record of a finished run from RunFacts and from what the dialog's fields still show,
 * then stores and sends it. RecordRun reads the check boxes, status texts, byte counts and times
 * of the units, so it has to run before those are reset. The history is written first, and a
 * failure there does not keep the record from the queue.
 */
#include "dialog/run_record.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/version.h"
#include "dialog/dialog.h"
#include "dialog/folder.h"
#include "dialog/unitcontrol.h"
#include "record/history.h"
#include "record/queue.h"
#include "record/record.h"
#include "record/sync.h"
#include "settings/site.h"
#include "serial/uart.h"
#include "texts/texts.h"

namespace dialog {

namespace {

bool simulated_runs = false;

// The station's entry, or `otherwise` where the list has none, so RunFacts may carry empty or
// short lists. With two entries, station 1 gives the second, while stations 2 and -1 give
// `otherwise`.
template <typename T>
T at(const std::vector<T>& list, int station, T otherwise)
{
    return station >= 0 && static_cast<size_t>(station) < list.size() ? list[static_cast<size_t>(station)] : otherwise;
}

// "mm:ss" as shown in a unit's time field.
double shown_seconds(const char* text)
{
    int minutes = 0, seconds = 0;
    // Both numbers must be read: "02:05" gives 125, while null, "" or "02" gives 0.
    return text && std::sscanf(text, "%d:%d", &minutes, &seconds) == 2 ? minutes * 60.0 + seconds : 0;
}

// The unit file's full name: the working directory is the firmware folder.
std::string file_in_folder(const char* file_name)
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    // If the working directory cannot be told, the bare file name is recorded; the error_code form
    // reports this without throwing.
    return error ? std::string(file_name) : TextOfPath(folder / file_name);
}

// The run into the queue, and the queue to the shared record: the warning
// for the operator, or "".
std::string SendRun(const TTervakDlgClient& dialog, const record::RunRecord& run)
{
    const SiteSettings site = Site_load();
    for (const std::string& note : site.warnings)
        std::fprintf(stderr, "tervak: warning: %s\n", note.c_str());
    if (!site.record.configured())
        return {};
    const std::string dir = record::queue_dir();
    std::string error;
    // The run must be in the queue before the sync, which works from that directory; if it cannot
    // be put there, nothing is sent this time.
    if (!record::queue_put(dir, run, &error))
        return "the run could not be queued for the shared record (it is in this PC's history): " + error;
    record::SyncRequest request;
    request.config = site.record;
    request.dir = dir;
    // Naming this run lets first_sent answer for it alone, apart from the rest of the queue.
    request.first = run.run_id;
    request.budget = site.record.timeout;
    TWindow& window = dialog.Window;
    request.waiting = [&window] { window.PumpWaitingMessages(); };
    const record::SyncReport report = record::sync_queue(request);
    if (!report.first_sent)
        return "the run is not in the shared record yet: " + report.problem +
               ". It is kept on this PC and sent after the next run.";
    // This run has been sent, so a remaining problem is a warning and not the operator's line.
    if (!report.problem.empty())
        std::fprintf(stderr, "tervak: warning: shared record: %s\n", report.problem.c_str());
    return {};
}

}  // namespace

void SetSimulatedRuns(bool simulated)
{
    simulated_runs = simulated;
}

std::string RecordRun(const TTervakDlgClient& dialog, const RunFacts& facts)
{
    record::RunRecord run;
    run.run_id = record::new_run_id();
    run.machine = facts.machine;
    run.time = facts.started;
    run.version = TERVAK_VERSION;
    run.program = "tervak";
    run.host = record::host_name();
    run.port = Uart_name(facts.port);
    run.device = Uart_path(facts.port);
    record::run_set_release(&run, facts.release);
    run.simulated = simulated_runs;
    run.cause = facts.cause;
    const bool stopped = dialog.ExitRequested != 0;
    const bool refused = !facts.refusal.empty();
    // The order decides: a refusal comes before a port error, and both before `failed`. Exit only
    // tells "stopped" from "error"; a run that did not fail is a "success" even if Exit was
    // requested.
    run.outcome = refused           ? "file error"
                  : facts.port_error ? "port error"
                  : !facts.failed    ? "success"
                  : stopped          ? "stopped"
                                     : "error";
    // Only erase_failed counts against an erase that was started, so it reads "succeeded" even
    // when a unit failed after it.
    if (dialog.Eeprom && dialog.Eeprom->IsChecked()) {
        run.eeprom = true;
        run.eeprom_result = facts.port_error || refused ? "not started"
                            : facts.erase_failed ? (stopped ? "stopped" : "failed")
                                                 : "succeeded";
    }
    for (int station = 0; station < MAXSTATION; ++station) {
        const TUnitControl* unit = dialog.Units[station];
        if (!unit || !unit->FileFound || !unit->IsChecked())
            continue;
        record::UnitRecord u;
        u.unit = unit->Name;
        const std::string read = at(facts.paths, station, std::string());
        u.file = file_in_folder(read.empty() ? unit->FileName : read.c_str());
        u.sha256 = at(facts.sha256, station, std::string());
        u.status_code = at(facts.codes, station, 0);
        u.bytes_confirmed = at(facts.confirmed, station, int32_t{0});
        // The results follow from station order. With stopped_at 2 and no other error, ticked
        // stations 0 and 1 are "succeeded", 2 is "stopped" or "failed", and 3 onwards are "not
        // started". With stopped_at -1 they all succeeded.
        if (refused)
            u.result = station == facts.refused_at ? "refused" : "not started";
        else if (facts.port_error || facts.erase_failed || (facts.stopped_at >= 0 && station > facts.stopped_at))
            u.result = "not started";
        else if (station == facts.stopped_at)
            u.result = stopped ? "stopped" : "failed";
        else
            u.result = "succeeded";
        u.status = unit->Status ? unit->Status->GetText() : "";
        // Both indexes are -1 when unset and then match no station, so the cause goes only to the
        // unit that ended the run.
        if (station == facts.refused_at || station == facts.stopped_at)
            u.cause = facts.cause;
        u.bytes = unit->Bytes ? unit->Bytes->GetValue() : 0;
        u.seconds = unit->Time ? shown_seconds(unit->Time->GetText()) : 0;
        run.units.push_back(u);
    }
    for (int i = 0; i < texts::STAT_COUNT; ++i)
        run.statistics.emplace_back(texts::STATS[i].key, texts::stat_value(i));
    std::string error;
    if (!record::history_append(record::history_path(), run, &error))
        std::fprintf(stderr, "tervak: warning: the run was not added to the history: %s\n", error.c_str());
    return SendRun(dialog, run);
}

}  // namespace dialog
