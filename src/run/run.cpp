// The download run: the check before the first frame, then the sequencer's
// calls in their order, each step's facts refreshed from what the sequencer
// publishes on every turn of its loop.
#include "run/run.h"

#include <cstring>
#include <filesystem>

#include "base/fatal.h"
#include "link/link.h"
#include "loader/load.h"
#include "record/queue.h"
#include "record/record.h"
#include "release/keyring.h"
#include "release/preflight_check.h"
#include "release/report.h"
#include "run/cause.h"
#include "run/clock.h"
#include "run/older_check.h"
#include "serial/uart.h"

namespace run {

namespace {

constexpr const char* MODULE = "run";

// The run under way; the sequencer's and the channel's callbacks reach it here.
struct Active {
    Run* run = nullptr;
    const Request* request = nullptr;
    Observer* observer = nullptr;
    double opened = 0;           // when the port was opened
    bool timed_out = false;      // the connect time-out ran out
    bool port_open = false;
    Stop stop;
    double saved = 0;            // when the run's queue file was last written
    int32_t saved_bytes = -1;    // the running unit's confirmed bytes it holds
};
Active* active = nullptr;

void notify(const char* caption, const char* text)
{
    if (active == nullptr)
        return;
    std::string said = text ? text : "";
    // A port whose device went away says so, not the bare system text.
    const bool port_message = caption != nullptr && std::strcmp(caption, UART_ERROR_CAPTION) == 0;
    if (port_message) {
        const UartRemoval removal = Uart_removal();
        if (removal.removed)
            said = texts::removed_cause(removal.device, removal.adapter, removal.usb != 0);
    }
    Run& run = *active->run;
    run.messages.push_back((caption && *caption ? caption : active->request->program) + ": " + said);
    // A port that fails once open makes the link fatal: that is the run's cause.
    if (active->port_open && active->stop.port_failure.empty() && port_message)
        active->stop.port_failure = said;
    active->observer->message(caption ? caption : "", said, true);
}

// A message of the run's own, kept with the others.
void note(const std::string& text)
{
    active->run->messages.push_back(active->request->program + ": " + text);
    active->observer->message(active->request->program, text, false);
}

// The step's facts from the sequencer's published values.
void refresh(Step& step)
{
    const double t = Clock_seconds();
    if (!step.timing) {
        step.timing = true;
        step.start = t;
    }
    step.seconds = t - step.start;
    step.code = station_status[step.station];
    if (const char* text = texts::status_text(step.code))
        step.status = text;
    // The sequencer's percent still holds the previous unit's value until
    // this unit's bytes are first read; it counts only from then on.
    if (step.has_bytes && !step.reading)
        step.reading = load_bytes > 0 || step.code == STATUS_DONE;
    if (step.has_bytes) {
        step.confirmed = load_confirmed;
        step.bytes = load_bytes;
        step.percent = step.reading ? load_percent : 0;
    }
}

// The run's file in the shared record's queue, as the run stands: written
// whole (by rename) at each change of step and now and then while a unit
// runs, so a run that never ends is recorded as far as it got. A file
// that cannot be written leaves the run alone: the reason is kept.
void save_progress()
{
    Run& run = *active->run;
    const Request& request = *active->request;
    if (request.record_queue.empty() || !run.queue_error.empty())
        return;
    active->saved = Clock_seconds();
    active->saved_bytes =
        run.current_row >= 0 ? run.steps[static_cast<size_t>(run.current_row)].confirmed : -1;
    record::queue_put_running(request.record_queue, Run_progressrecord(run, request), &run.queue_error);
}

// What the run was doing when the stop came.
void note_stop()
{
    Run& run = *active->run;
    Stop& stop = active->stop;
    stop.row = run.current_row;
    stop.waiting = run.current_row < 0 || Link_state() == LINK_CONNECTING;
    const Step* step = run.current_row >= 0 ? &run.steps[static_cast<size_t>(run.current_row)] : nullptr;
    if (step != nullptr)
        stop.code = station_status[step->station];
    stop.phase = texts::stop_phase(step ? texts::UNITS[step->station].name : "", stop.code,
                                   step && !step->has_bytes, stop.waiting);
}

// The sequencer's callback, on every turn of its loop: 0 ends the step.
int turn()
{
    Run& run = *active->run;
    if (!active->observer->keep_going()) {
        if (!run.interrupted) {
            run.interrupted = true;
            note_stop();
            active->observer->stopping(run);
        }
        return 0;
    }
    // Only while no station has answered yet: the link never goes back to
    // connecting once it has connected.
    const double timeout = active->request->connect_timeout;
    if (timeout > 0 && Link_state() == LINK_CONNECTING && Clock_seconds() - active->opened >= timeout) {
        active->timed_out = true;
        return 0;
    }
    if (run.current_row >= 0) {
        Step& step = run.steps[static_cast<size_t>(run.current_row)];
        refresh(step);
        // Every two seconds at most, and only when more was confirmed.
        if (step.confirmed != active->saved_bytes && Clock_seconds() - active->saved >= 2.0)
            save_progress();
    }
    active->observer->turn(run);
    return 1;
}

int add_step(Run& run, const std::string& name, int station, bool has_bytes, const std::string& file,
             const std::string& sha256)
{
    Step step;
    step.name = name;
    step.station = station;
    step.has_bytes = has_bytes;
    run.steps.push_back(step);
    run.files.push_back(file);
    run.sha256.push_back(sha256);
    return static_cast<int>(run.steps.size()) - 1;
}

// The check against the machine's latest release, after the release check.
OlderCheck older_setup(Run& run, const Request& request, release::ReleaseStep* release_step)
{
    OlderCheck older;
    older.release = release_step;
    older.machine = request.machine;
    older.shared = request.shared;
    older.history = record::history_path();
    older.require_signed = request.require_signed;
    older.allow_older = request.allow_older;
    older.confirm = [&run](const std::string& question) { return active->observer->allow_older(run, question); };
    return older;
}

void older_done(Run& run, const OlderCheck& older)
{
    run.machine_release = older_check_json(older);
    run.allowed_older = older.allowed;
    if (!older.note.empty())
        note(older.note);
}

// Steps 1 and 2: every unit's file read once and checked to its end, and
// the folder's release judged on the bytes read, before the port opens.
bool check_files(Run& run, const Request& request, Preflight* preflight, std::vector<int>* unit_rows)
{
    for (int station : request.stations) {
        PreflightUnit unit;
        unit.station = station;
        unit.name = texts::UNITS[station].name;
        unit.file = texts::UNITS[station].filename;
        if (const auto given = request.paths.find(station); given != request.paths.end())
            unit.path = given->second;
        preflight->units.push_back(std::move(unit));
    }
    release::ReleaseStep release_step;
    release_step.require_signed = request.require_signed;
    release_step.machine_type = request.machine_type;
    release_step.keyring = release::trusted_keyring(request.require_signed);
    preflight->checks.push_back(release::preflight_check(&release_step));
    OlderCheck older = older_setup(run, request, &release_step);
    preflight->checks.push_back(older_check(&older));
    const bool passed = Preflight_run(preflight) != 0;
    older_done(run, older);
    if (release_step.ran) {
        run.release_checked = true;
        run.release_result = release_step.result;
        run.release = release::release_json(release_step.result);
        run.key_problems = release_step.keyring.problems;
    }
    if (request.erase)
        run.eeprom_row = add_step(run, "EEPROM", 0, false, "", "");
    for (const PreflightUnit& unit : preflight->units) {
        // The bytes this run sends, as they were read before the port opened.
        const std::string sha = unit.bytes.empty() && unit.path.empty()
                                    ? std::string()
                                    : record::sha256_bytes(unit.bytes.data(), unit.bytes.size());
        unit_rows->push_back(add_step(run, unit.name, unit.station, true, unit.path.empty() ? unit.file : unit.path,
                                      sha));
    }
    return passed;
}

// Step 3: the check refused the run; nothing is sent.
void refuse(Run& run, const Preflight& preflight, const std::vector<int>& unit_rows)
{
    const PreflightRefusal& refusal = preflight.refusal;
    const bool by_release = refusal.by == "release";
    run.refused = true;
    run.refusal = refusal;
    run.refusal_text = Preflight_message(preflight);
    run.outcome = texts::Outcome::FileError;
    run.cause.kind = by_release ? "release" : "file";
    run.cause.text = run.refusal_text;
    run.cause.file = refusal.path;
    run.cause.line = refusal.line;
    run.cause.by = refusal.by;
    if (refusal.unit >= 0) {
        Step& step = run.steps[static_cast<size_t>(unit_rows[static_cast<size_t>(refusal.unit)])];
        step.result = StepResult::Refused;
        step.status = by_release ? texts::RELEASE_REFUSED_UNIT : texts::FILE_ERROR_STATUS;
        run.cause.unit = step.name;
    }
    if (refusal.dumps) {
        std::error_code ec;
        run.dumps = std::filesystem::current_path(ec).string();
    }
}

// The system could not make the run's id: nothing is sent.
void no_id(Run& run)
{
    run.outcome = texts::Outcome::Error;
    run.cause.kind = "run id";
    run.cause.text = "the run could not be given an id (the system's random source failed); nothing was sent";
    note(run.cause.text);
}

// The finished run into the shared record's queue, over its file of the run under way.
void queue_run(Run* run, const Request& request)
{
    if (request.record_queue.empty())
        return;
    std::string error;
    if (run->run_id.empty())
        run->queue_error = "the run has no id";
    else if (record::queue_put(request.record_queue, run->record, &error))
        run->queue_error.clear();  // a file of the run under way that could not be written is replaced
    else
        run->queue_error = error;
}

StepResult step_result(const Run& run, bool ok)
{
    if (ok)
        return StepResult::Succeeded;
    return run.interrupted ? StepResult::Stopped : StepResult::Failed;
}

// One step: the sequencer's call `send` for the step at `row`.
template <typename Send>
bool take_step(Run& run, Observer& observer, int row, Send send)
{
    run.current_row = row;
    Step& step = run.steps[static_cast<size_t>(row)];
    step.result = StepResult::Running;
    save_progress();
    observer.step_begins(run, row);
    const bool ok = send(step);
    Step& done = run.steps[static_cast<size_t>(row)];
    done.result = step_result(run, ok);
    if (done.has_bytes)
        done.confirmed = load_confirmed;
    save_progress();
    observer.step_ends(run, row);
    return ok;
}

// Steps 4 to 8: open the port, erase, send each unit from its checked
// bytes, close.
texts::Outcome sequence(Run& run, const Request& request, Observer& observer, const Preflight& preflight,
                        const std::vector<int>& unit_rows)
{
    if (!Load_open(request.port, turn)) {
        Load_close();
        return texts::Outcome::PortError;
    }
    active->opened = Clock_seconds();
    active->port_open = true;
    run.port_opened = true;
    run.direction_used = Uart_directionname(Uart_directionused(request.port));
    if (const char* said = Uart_directionnote(request.port); *said)
        note(std::string(Uart_label(request.port)) + ": " + said);
    observer.port_opened(run);
    bool ok = true;
    if (run.eeprom_row >= 0)
        ok = take_step(run, observer, run.eeprom_row, [](Step&) { return Load_erase() != 0; });
    for (size_t i = 0; ok && i < unit_rows.size(); ++i) {
        const PreflightUnit& file = preflight.units[i];
        ok = take_step(run, observer, unit_rows[i], [&file](Step& step) {
            const int sent = Load_image(step.station, file.path.c_str(), file.bytes.data(),
                                        static_cast<uint32_t>(file.bytes.size()));
            // The reader and the address window passed these very bytes before
            // the port opened, and they are sent from memory: a unit cannot
            // end on its file here.
            TV_ASSERT(MODULE, sent != 0 || Load_fileerror(nullptr) == nullptr);
            return sent != 0;
        });
    }
    if (ok)
        run.current_row = -1;
    Load_close();
    return ok ? texts::Outcome::Success : texts::Outcome::Error;
}

}  // namespace

Run Run_begin(const Request& request)
{
    Run run;
    run.run_id = record::new_run_id();
    run.machine = request.machine;
    run.started = record::utc_now();
    run.host = record::host_name();
    run.port = Uart_name(request.port);
    run.simulated = request.simulated;
    run.connect_timeout = request.connect_timeout;
    return run;
}

void Run_execute(Run* run, const Request& request, Observer& observer)
{
    TV_ASSERT(MODULE, active == nullptr);
    Active now;
    now.run = run;
    now.request = &request;
    now.observer = &observer;
    active = &now;
    Uart_setnotify(notify);
    Load_setnotify(notify);
    run->device = Uart_path(request.port);
    run->direction = Uart_directionname(Uart_direction(request.port));

    Preflight preflight;
    std::vector<int> unit_rows;
    const bool passed = check_files(*run, request, &preflight, &unit_rows);
    if (!passed)
        refuse(*run, preflight, unit_rows);
    // Without an id the run could not be told apart from others in the record.
    const bool identified = passed && !run->run_id.empty();
    if (passed && !identified)
        no_id(*run);
    observer.checked(*run, preflight);
    if (identified) {
        save_progress();  // before the first frame
        run->outcome = sequence(*run, request, observer, preflight, unit_rows);
    }

    if (run->interrupted)
        run->stop_by = observer.stopped_by(&run->signal);
    run->no_answer = now.timed_out && !run->interrupted;
    find_cause(run, now.stop);
    if (run->outcome == texts::Outcome::PortError)
        note(run->cause.text);  // as the channel's other messages
    run->stats = Stats_now();

    Uart_setnotify(nullptr);
    Load_setnotify(nullptr);
    active = nullptr;
    observer.run_ends(*run);
    keep_history(run, request);
    queue_run(run, request);
}

}  // namespace run
