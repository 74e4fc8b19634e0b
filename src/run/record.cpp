// The run as the history and the shared record keep it, made from the run
// alone: a unit's seconds are the clock's, its status the run's.
#include <cmath>
#include <filesystem>

#include "base/version.h"
#include "run/cause.h"

namespace run {

namespace {

// A unit's own cause: the run's cause where it concerns this unit;
// otherwise its status where the unit did not succeed.
std::string unit_cause(const Run& run, const Step& step)
{
    // A step still Running passes this test, so a run recorded in mid-step gives that unit a cause
    // as well.
    if (step.result == StepResult::Succeeded || step.result == StepResult::NotStarted)
        return {};
    // The run's cause names one unit at most; another unit that failed falls through to a text
    // built from its own status.
    if (run.cause.unit == step.name && !run.cause.text.empty())
        return run.cause.text;
    // Code 0 is the step's initial value, so it counts as no status: code 4 on RAX gives "RAX:
    // status 4, " and the status text, code 0 with a failed step gives "RAX: failed".
    if (step.code > 0)
        return step.name + ": status " + std::to_string(step.code) + ", " + step.status;
    return step.name + ": " + Step_resultname(step.result);
}

// The file's full name: the run works in its firmware folder.
std::string full_name(const std::string& file)
{
    std::error_code ec;
    if (file.empty() || std::filesystem::path(file).is_absolute())
        return file;
    // Taken with an error code so that a folder that cannot be read does not throw; the record
    // then keeps the name as it was given.
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec)
        return file;
    // The name is taken as UTF-8 and returned as UTF-8 bytes, whatever the system's own path
    // encoding.
    const std::u8string text = (cwd / std::filesystem::u8path(file)).u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

const char* Step_resultname(StepResult result)
{
    switch (result) {
    case StepResult::NotStarted: return "not started";
    case StepResult::Running: return "stopped";  // still under way when the process stopped
    case StepResult::Succeeded: return "succeeded";
    case StepResult::Failed: return "failed";
    case StepResult::Stopped: return "stopped";
    case StepResult::Refused: return "refused";
    }
    return "";
}

record::RunRecord Run_record(const Run& run, const Request& request)
{
    record::RunRecord r;
    r.run_id = run.run_id;
    r.machine = run.machine;
    if (request.exit_status)
        r.exit_status = Run_exitstatus(run);
    r.time = run.started;
    r.version = TERVAK_VERSION;
    r.program = request.program;
    r.host = run.host;
    r.port = run.port;
    r.device = run.device;
    r.outcome = Run_outcomename(run);
    record::run_set_release(&r, run.release);
    r.cause = run.cause.text;
    r.simulated = run.simulated;
    r.allowed_older = run.allowed_older;
    // The row ties together steps, files and sha256, which are filled in parallel; the size checks
    // below leave a missing entry empty.
    for (size_t i = 0; i < run.steps.size(); ++i) {
        const Step& step = run.steps[i];
        // The erase goes into its own fields and adds no unit, so r.units can be one shorter than
        // run.steps. Without an erase eeprom_row is -1 and matches no row.
        if (static_cast<int>(i) == run.eeprom_row) {
            r.eeprom = true;
            r.eeprom_result = Step_resultname(step.result);
            continue;
        }
        record::UnitRecord unit;
        unit.unit = step.name;
        unit.file = full_name(i < run.files.size() ? run.files[i] : "");
        unit.sha256 = i < run.sha256.size() ? run.sha256[i] : "";
        unit.result = Step_resultname(step.result);
        unit.status = step.status;
        unit.status_code = step.code;
        unit.cause = unit_cause(run, step);
        unit.bytes = step.bytes;
        unit.bytes_confirmed = step.confirmed;
        // Rounded to the millisecond: 12.34567 becomes 12.346.
        unit.seconds = std::round(step.seconds * 1000) / 1000;
        r.units.push_back(unit);
    }
    for (int i = 0; i < texts::STAT_COUNT; ++i)
        r.statistics.emplace_back(texts::STATS[i].key, run.stats[static_cast<size_t>(i)]);
    return r;
}

record::RunRecord Run_progressrecord(const Run& run, const Request& request)
{
    record::RunRecord r = Run_record(run, request);
    r.outcome = "interrupted";
    r.cause = "the run did not reach its end: the program was killed or crashed, or the computer lost power, "
              "while it ran";
    r.exit_status = -1;
    // Counts units apart from rows, skipping the erase just as Run_record does: with the erase at
    // row 0, row 1 is r.units[0]. The two loops must skip the same rows, or the index goes wrong.
    size_t unit = 0;
    for (size_t i = 0; i < run.steps.size(); ++i) {
        const Step& step = run.steps[i];
        const bool running = step.result == StepResult::Running;
        if (static_cast<int>(i) == run.eeprom_row) {
            if (running)
                r.eeprom_result = "interrupted";
            continue;
        }
        record::UnitRecord& u = r.units[unit++];
        if (!running)
            continue;
        // Only what the station confirmed is known to be in it.
        u.result = "interrupted";
        u.bytes = step.confirmed;
        u.bytes_confirmed = step.confirmed;
        u.cause = step.name + ": interrupted after " + std::to_string(step.confirmed) + " bytes confirmed";
    }
    return r;
}

void keep_history(Run* run, const Request& request)
{
    // Stored in the run before the append, because queue_run later sends this same record, even
    // when the history could not be written.
    run->record = Run_record(*run, request);
    const std::string path = record::history_path();
    if (record::history_append(path, run->record, &run->history_error))
        run->history_path = path;
}

}  // namespace run
