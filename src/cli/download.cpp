#include "cli/download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/clock.h"
#include "cli/feed.h"
#include "cli/fleet.h"
#include "cli/plant_record.h"
#include "cli/removal.h"
#include "cli/ports.h"
#include "cli/report.h"
#include "cli/simulated.h"
#include "cli/stop.h"
#include "cli/terminal.h"
#include "texts/texts.h"
#include "cli/trace.h"
#include "cli/usage.h"
#include "cli/view.h"
#include "loader/load.h"
#include "loader/preflight.h"
#include "release/keyring.h"
#include "release/preflight_check.h"
#include "release/report.h"
#include "serial/uart.h"
#include "record/history.h"
#include "record/record.h"

namespace cli {

namespace {

// Seconds between two copies of the report kept for a stop at once.
constexpr double SNAPSHOT_INTERVAL = 0.2;

double now_seconds()
{
    return Clock_seconds();
}

// The one run of this process; the sequencer's callback reaches it here.
struct Run {
    View* view = nullptr;
    RunSummary* summary = nullptr;
    int current_row = -1;
    bool stopped = false;        // a stop signal ended a step
    bool no_answer = false;      // the connect time-out ran out
    double connect_timeout = 0;  // seconds; 0: no limit
    double opened = 0;           // when the port was opened
    bool json = false;
    bool quiet = false;          // -q: no display, no messages, the verdict line alone
    bool verbose = false;        // -v: what the display does not show, on standard error
    bool port_open = false;      // Load_open succeeded
    std::string port_failure;    // the channel's reason when the open port failed
    // The file error that ended a unit's download, with its line.
    std::string file_error;
    int32_t file_line = 0;
    // What the run was doing when a stop came.
    std::string stop_phase;
    bool stop_waiting = false;   // no station had answered yet
    int stop_row = -1;
    int stop_code = -1;
};
Run run;

// The report as it stood, for a stop signal that will not wait for the end
// of the run: copied by the run, printed by the signal watcher's thread.
struct Snapshot {
    std::mutex lock;
    RunSummary summary;
    std::vector<Row> rows;
    bool json = false;
    double taken = 0;
};
Snapshot snapshot;

void keep_snapshot(bool now)
{
    const double t = now_seconds();
    if (!now && t - snapshot.taken < SNAPSHOT_INTERVAL)
        return;
    std::lock_guard<std::mutex> hold(snapshot.lock);
    snapshot.taken = t;
    snapshot.summary = *run.summary;
    snapshot.summary.stats = Report_stats();
    snapshot.rows = run.view->rows();
    snapshot.json = run.json;
}

std::string report_at_once(int signal)
{
    std::lock_guard<std::mutex> hold(snapshot.lock);
    RunSummary summary = snapshot.summary;
    summary.outcome = texts::Outcome::Error;
    summary.interrupted = true;
    summary.signal = signal;
    summary.at_once = true;
    return snapshot.json ? Report_json(summary, snapshot.rows) + "\n" : Report_text(summary);
}

// What the run was doing when the stop came, in the words of its verdict.
void note_stop()
{
    run.stop_row = run.current_row;
    const bool waiting = run.current_row < 0 || Link_state() == LINK_CONNECTING;
    const Row* row = run.current_row >= 0 ? &run.view->row(run.current_row) : nullptr;
    if (row != nullptr)
        run.stop_code = station_status[row->station];
    run.stop_phase = texts::stop_phase(row ? texts::UNITS[row->station].name : "", run.stop_code,
                                       row && !row->has_bytes, waiting);
    run.stop_waiting = waiting;
}

void verbose(const std::string& text)
{
    if (!run.verbose)
        return;
    const std::string line = "tervak-cli: " + text;
    if (Feed_active())
        Feed_message(line);
    else if (run.view)
        run.view->message(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

int continue_run()
{
    if (Stop_requested() || Feed_broken()) {
        if (!run.stopped) {
            run.stopped = true;
            note_stop();
            keep_snapshot(true);
        }
        return 0;
    }
    // Only while no station has answered yet: the link never goes back to
    // connecting once it has connected.
    if (run.connect_timeout > 0 && Link_state() == LINK_CONNECTING &&
        now_seconds() - run.opened >= run.connect_timeout) {
        run.no_answer = true;
        return 0;
    }
    run.view->set_link_state(load_state);
    if (run.current_row >= 0)
        run.view->refresh_row(run.current_row);
    run.view->render(false);
    Feed_progress(load_state, run.view->rows(), false);
    keep_snapshot(false);
    return 1;
}

void notify(const char* caption, const char* text)
{
    std::string line = std::string(caption && *caption ? caption : "tervak-cli") + ": " + text;
    if (run.summary)
        run.summary->messages.push_back(line);
    // A port that fails once open makes the link fatal: that is the run's cause.
    if (run.port_open && run.port_failure.empty() && caption != nullptr &&
        std::strcmp(caption, UART_ERROR_CAPTION) == 0)
        run.port_failure = text;
    if (run.quiet)
        return;  // what matters leads the verdict line
    if (Feed_active())
        Feed_message(line);
    else if (run.view)
        run.view->message(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

int usage_error(const DownloadArgs& args, const std::string& text)
{
    return Usage_fail("download", text, args.json);
}

std::string join_path(const std::string& dir, const char* name)
{
    if (dir.empty() || dir == ".")
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Why the file `path` cannot be read ("" when it can).
std::string unreadable(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::strerror(errno);
    std::fclose(file);
    return {};
}

// Why `dir` cannot be used as the directory of the HEX files ("" when it can).
std::string unusable_dir(const std::string& dir)
{
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(dir, ec);
    if (ec)
        return ec.message();
    return std::filesystem::is_directory(st) ? std::string() : std::strerror(ENOTDIR);
}

// Whether the unit's file is in `dir` to be read, its name in any case.
// Names that differ only in case count as present: the check before the
// port opens refuses them, naming each.
std::string missing_in(const std::string& dir, int station)
{
    const char* filename = texts::UNITS[station].filename;
    const std::vector<std::string> names = Preflight_find(dir, filename);
    if (names.empty())
        return std::strerror(ENOENT);
    return names.size() == 1 ? unreadable(join_path(dir, names.front().c_str())) : std::string();
}

// The stations to download: the named ones, each of whose file must be
// present (in `dir`, or at the path given as UNIT=PATH), or else every unit
// whose file is present in `dir`.
bool select_units(const DownloadArgs& args, std::vector<int>* stations)
{
    if (const std::string why = unusable_dir(args.dir); !why.empty()) {
        usage_error(args, "cannot use the directory " + args.dir + ": " + why);
        return false;
    }
    if (!args.stations.empty()) {
        for (int station : args.stations) {
            const char* name = texts::UNITS[station].name;
            if (const auto given = args.unit_paths.find(station); given != args.unit_paths.end()) {
                if (const std::string why = unreadable(given->second); !why.empty()) {
                    usage_error(args, std::string(name) + "=" + given->second + " cannot be read: " + why);
                    return false;
                }
                continue;
            }
            if (const std::string why = missing_in(args.dir, station); !why.empty()) {
                usage_error(args, std::string(name) + " is named but " +
                            join_path(args.dir, texts::UNITS[station].filename) + " cannot be read: " + why);
                return false;
            }
        }
        *stations = args.stations;
        return true;
    }
    for (const texts::UnitInfo& unit : texts::UNITS)
        if (missing_in(args.dir, unit.station).empty())
            stations->push_back(unit.station);
    if (stations->empty() && !args.erase_eeprom) {
        usage_error(args, "nothing to do: no RAX.HEX, SEV.HEX, TOL.HEX, VIK.HEX or ZUN.HEX in " +
                    args.dir + ", and no --erase-eeprom");
        return false;
    }
    return true;
}

Mode display_mode(const DownloadArgs& args)
{
    if (args.json || args.worker_fd >= 0)
        return Mode::Quiet;
    if (!Terminal_is(stdout))
        return Mode::Plain;
    return Terminal_sequences(stdout) ? Mode::Live : Mode::Plain;
}

StepResult step_result(bool ok)
{
    if (ok)
        return StepResult::Succeeded;
    return run.stopped ? StepResult::Stopped : StepResult::Failed;
}

// The sequencer's calling order, as the dialog's Start runs it.
texts::Outcome sequence(View& view, RunSummary& summary, int port, const std::vector<int>& unit_rows,
                        const Preflight& preflight)
{
    if (!Load_open(port, continue_run)) {
        Load_close();
        return texts::Outcome::PortError;
    }
    run.opened = now_seconds();
    run.port_open = true;
    summary.port_opened = true;
    summary.direction_used = Uart_directionname(Uart_directionused(port));
    if (const char* note = Uart_directionnote(port); *note)
        notify("tervak-cli", (std::string(Uart_label(port)) + ": " + note).c_str());
    verbose("the port is open; RS485 direction in force: " + summary.direction_used);
    texts::Outcome outcome = texts::Outcome::Success;
    if (summary.eeprom_row >= 0) {
        run.current_row = summary.eeprom_row;
        view.row(run.current_row).result = StepResult::Running;
        bool ok = Load_erase();
        view.row(run.current_row).result = step_result(ok);
        if (!ok)
            outcome = texts::Outcome::Error;
        Feed_progress(load_state, view.rows(), true);
        keep_snapshot(true);
    }
    for (size_t i = 0; outcome == texts::Outcome::Success && i < unit_rows.size(); ++i) {
        run.current_row = unit_rows[i];
        Row& row = view.row(run.current_row);
        row.result = StepResult::Running;
        // What the check before the port opened passed is what is sent.
        const PreflightUnit& file = preflight.units[i];
        bool ok = Load_image(row.station, file.path.c_str(), file.bytes.data(),
                             static_cast<uint32_t>(file.bytes.size()));
        Row& done = view.row(run.current_row);
        done.result = step_result(ok);
        done.confirmed = load_confirmed;
        if (!ok) {
            outcome = texts::Outcome::Error;
            int32_t line = 0;
            if (const char* error = Load_fileerror(&line)) {
                // The row ends on the file, not on the station the close gives up.
                run.file_error = error;
                run.file_line = line;
                done.status = texts::FILE_ERROR_STATUS;
            }
        }
        verbose(done.name + ": " + std::to_string(done.bytes) + " data bytes queued, " +
                std::to_string(done.confirmed) + " confirmed by the station");
        Feed_progress(load_state, view.rows(), true);
        keep_snapshot(true);
    }
    if (outcome == texts::Outcome::Success)
        run.current_row = -1;
    Load_close();
    return outcome;
}

void warn(const std::string& text)
{
    const std::string line = "tervak-cli: warning: " + text;
    if (Feed_active())
        Feed_message(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// The history line of this run, and its record for the shared record; a
// history that cannot be written, or a record not sent, is a warning.
void append_history(RunSummary& summary, const std::vector<Row>& rows)
{
    std::string error;
    const std::string path = record::history_path();
    const record::RunRecord run = Report_record(summary, rows);
    if (record::history_append(path, run, &error))
        verbose("the run was added to the history " + path);
    else
        warn("the run was not added to the history: " + error);
    // A worker's command takes silence for a hang: it hears from the worker meanwhile.
    summary.shared_record = PlantRecord_send(run, &error, [&rows] { Feed_progress(load_state, rows, false); });
    if (!error.empty()) {
        summary.messages.push_back("tervak-cli: " + error);
        warn(error);
    }
}

// What ended a run that did not succeed, from what the run saw; it leads
// the verdict. The refusal of the check before the port is found earlier.
void find_cause(RunSummary& summary, View& view)
{
    Cause& cause = summary.cause;
    if (!cause.kind.empty())
        return;
    if (summary.interrupted) {
        cause.kind = "stopped";
        summary.stop_phase = run.stop_phase;
        if (run.stop_row >= 0 && !run.stop_waiting) {
            const Row& row = view.row(run.stop_row);
            cause.unit = row.has_bytes ? row.name : std::string(texts::UNITS[0].name);
            cause.code = run.stop_code;
            if (!row.has_bytes)
                summary.stop_note = "The EEPROM erase did not complete: erase it again.";
            else if (run.stop_code != STATUS_DONE)
                summary.stop_note = row.name + " did not report SUCCESSFULLY DONE: download it again before the "
                                               "machine is used.";
        }
        cause.text = "Stopped by " + Report_signalwords(summary.signal) +
                     (run.stop_phase.empty() ? std::string() : " " + run.stop_phase);
        return;
    }
    if (summary.outcome == texts::Outcome::PortError) {
        // The channel's reason names the port and its device.
        const char* why = Uart_openerror();
        cause.kind = "port";
        cause.text = why && *why ? why : summary.device + ": cannot be opened";
        return;
    }
    if (summary.outcome != texts::Outcome::Error)
        return;
    if (Removal_cause(summary, run.current_row >= 0 ? &view.row(run.current_row) : nullptr))
        return;
    if (run.current_row < 0)
        return;
    Row& row = view.row(run.current_row);
    const std::string unit = row.has_bytes ? row.name : std::string(texts::UNITS[0].name);
    if (!run.file_error.empty()) {
        // The row ends on the file, not on the station the close gave up.
        row.status = texts::FILE_ERROR_STATUS;
        cause.kind = "file";
        cause.unit = unit;
        cause.file = summary.files[static_cast<size_t>(run.current_row)];
        cause.line = run.file_line;
        cause.by = "hex";
        cause.text = cause.file + (run.file_line > 0 ? " line " + std::to_string(run.file_line) : "") + ": " +
                     run.file_error;
    } else if (!run.port_failure.empty()) {
        cause.kind = "port";
        cause.text = run.port_failure;
    } else if (summary.no_answer) {
        cause.kind = "no answer";
        const std::string message = Report_verdict(summary).message;
        cause.text = message.substr(0, message.find('\n'));
    } else {
        cause.kind = row.code == STATUS_FATAL ? "unit" : "no answer";
        cause.unit = unit;
        cause.code = row.code;
        cause.text = texts::unit_cause(unit.c_str(), row.code, !row.has_bytes);
    }
}

// The report at the end: the worker's pipe, one JSON object, the verdict
// line alone, or the verdict and the statistics.
int print_report(const DownloadArgs& args, const RunSummary& summary, const std::vector<Row>& rows)
{
    const int status = Report_exitstatus(summary);
    if (Feed_active()) {
        Feed_result(status, Report_object(summary, rows), Report_text(summary));
        Feed_close();
        return status;
    }
    if (args.json)
        std::printf("%s\n", Report_json(summary, rows).c_str());
    else if (args.quiet)
        std::fputs(Report_line(summary).c_str(), stdout);
    else
        std::fputs(Report_text(summary).c_str(), stdout);
    std::fflush(stdout);
    return status;
}

std::string start_text(uint32_t start)
{
    if (start == 0)
        return "none";
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", start >> 16, start & 0xFFFF);
    return text;
}

int run_one(const DownloadArgs& args)
{
    std::vector<int> stations;
    if (!select_units(args, &stations) || !PlantRecord_check(args))
        return EXIT_USAGE;

    RunSummary summary;
    summary.run_id = record::new_run_id();
    summary.machine = args.machine;
    summary.started = record::utc_now();
    summary.host = record::host_name();
    summary.port = Uart_name(args.port);
    summary.simulated = args.simulate;

    if (!args.trace.empty()) {
        std::string error;
        if (!Trace_open(args.trace, &error)) {
            return usage_error(args, error);
        }
    }

    {
        std::lock_guard<std::mutex> hold(snapshot.lock);
        snapshot.summary = summary;
        snapshot.json = args.json;
    }
    // Before the simulated machine's thread starts.
    Stop_install(report_at_once, !Feed_active() && !args.quiet);

    // The device behind the port: a path given on the command line, the
    // simulated machine, or the per-user port table.
    bool simulated = false;
    if (!args.device.empty()) {
        // Messages name it by its path.
        Uart_setpath(args.port, port_device_path(args.device).c_str(), 1);
    } else if (args.simulate) {
        std::string device, error;
        if (!Simulated_start(&device, &error)) {
            Trace_close();
            Stop_remove();
            summary.outcome = texts::Outcome::PortError;
            summary.cause.kind = "port";
            summary.cause.text = "the simulated machine could not start: " + error;
            return print_report(args, summary, {});
        }
        simulated = true;
        Uart_setpath(args.port, device.c_str());
    } else {
        Ports_apply();
    }
    if (args.direction >= 0)
        Uart_setdirection(args.port, args.direction);  // over the port table's
    summary.device = Uart_path(args.port);
    summary.direction = Uart_directionname(Uart_direction(args.port));
    if (!args.device.empty())
        summary.port = port_report_name(args.device);

    std::error_code cd_error;
    std::filesystem::current_path(args.dir, cd_error);
    if (cd_error) {
        usage_error(args, "cannot change to " + args.dir + ": " + cd_error.message());
        if (simulated)
            Simulated_stop();
        Trace_close();
        Stop_remove();
        return EXIT_USAGE;
    }

    // The check before the first frame: every unit's file read once and
    // checked to its end; the run sends from what was read.
    Preflight preflight;
    for (int station : stations) {
        PreflightUnit unit;
        unit.station = station;
        unit.name = texts::UNITS[station].name;
        unit.file = texts::UNITS[station].filename;
        if (const auto given = args.unit_paths.find(station); given != args.unit_paths.end())
            unit.path = given->second;
        preflight.units.push_back(std::move(unit));
    }
    // The folder's release, judged in that one step on the bytes read.
    release::ReleaseStep release_step;
    release_step.require_signed = args.require_release || Ports_requirerelease();
    release_step.keyring = release::load_keyring(release::key_folders());
    preflight.checks.push_back(release::preflight_check(&release_step));
    const bool refused = !Preflight_run(&preflight);
    if (release_step.ran) {
        summary.release = release::release_json(release_step.result);
        // The verdict first, before the display; -q keeps to the final
        // verdict, which leads with a release's refusal.
        if (!args.json && !Feed_active()) {
            for (const std::string& problem : release_step.keyring.problems)
                std::fprintf(stderr, "tervak-cli: warning: key file %s\n", problem.c_str());
            if (!args.quiet) {
                std::printf("%s\n", release::summary(release_step.result).c_str());
                std::fflush(stdout);
            }
        }
    }

    View view(refused || args.quiet ? Mode::Quiet : display_mode(args), stdout);
    run = Run{};
    run.view = &view;
    run.summary = &summary;
    run.connect_timeout = args.connect_timeout;
    run.json = args.json;
    run.quiet = args.quiet && !args.json;
    run.verbose = args.verbose;
    summary.connect_timeout = args.connect_timeout;
    Uart_setnotify(notify);
    Load_setnotify(notify);

    std::string heading = "Tervak download on " + summary.port;
    if (summary.port != summary.device)
        heading += " (" + summary.device + ")";
    if (args.simulate)
        heading += ", simulated machine";
    view.set_heading(heading);
    if (args.erase_eeprom) {
        summary.eeprom_row = view.add_row("EEPROM", 0, false);
        summary.files.push_back("");
        summary.sha256.push_back("");
    }
    std::vector<int> unit_rows;
    for (const PreflightUnit& unit : preflight.units) {
        unit_rows.push_back(view.add_row(unit.name, unit.station, true));
        summary.files.push_back(unit.path.empty() ? unit.file : unit.path);
        // The bytes this run sends, as they were read before the port opened.
        summary.sha256.push_back(unit.bytes.empty() && unit.path.empty()
                                     ? std::string()
                                     : record::sha256_bytes(unit.bytes.data(), unit.bytes.size()));
    }

    texts::Outcome outcome = texts::Outcome::FileError;
    if (refused) {
        const PreflightRefusal& refusal = preflight.refusal;
        const bool by_release = refusal.by == "release";
        summary.cause.kind = by_release ? "release" : "file";
        summary.cause.text = Preflight_message(preflight);
        summary.cause.file = refusal.path;
        summary.cause.line = refusal.line;
        summary.cause.by = refusal.by;
        if (refusal.unit >= 0) {
            Row& row = view.row(unit_rows[static_cast<size_t>(refusal.unit)]);
            row.result = StepResult::Refused;
            row.status = by_release ? texts::RELEASE_REFUSED_UNIT : texts::FILE_ERROR_STATUS;
            summary.cause.unit = row.name;
        }
        if (refusal.dumps) {
            std::error_code ec;
            summary.dumps = std::filesystem::current_path(ec).string();
        }
    } else {
        for (size_t i = 0; i < preflight.units.size(); ++i) {
            const PreflightUnit& unit = preflight.units[i];
            verbose(unit.name + ": " + unit.path + ", " + std::to_string(unit.bytes.size()) +
                    " bytes read, SHA-256 " + summary.sha256[static_cast<size_t>(unit_rows[i])] + ", " +
                    std::to_string(unit.data_bytes) + " data bytes in " + std::to_string(unit.frames) +
                    " frames, start address " + start_text(unit.start));
        }
        verbose("port " + summary.port + ": " + summary.device + ", RS485 direction " + summary.direction);
        view.render(true);
        Feed_start(summary.port, summary.device, heading, view.rows());
        keep_snapshot(true);
        outcome = sequence(view, summary, args.port, unit_rows, preflight);
    }
    summary.outcome = outcome;
    summary.interrupted = run.stopped;
    summary.signal = run.stopped ? Stop_signal() : 0;
    if (summary.interrupted && summary.signal == 0)
        summary.signal = STOP_HANGUP;  // the command that ran this worker is gone
    summary.no_answer = run.no_answer && !run.stopped;
    find_cause(summary, view);
    if (outcome == texts::Outcome::PortError)
        notify("tervak-cli", summary.cause.text.c_str());  // as the channel's other messages
    if (!refused) {
        view.set_link_state(load_state);
        view.finish();
    }

    Uart_setnotify(nullptr);
    Load_setnotify(nullptr);
    Trace_close();
    if (simulated)
        Simulated_stop();
    Stop_remove();

    summary.stats = Report_stats();
    append_history(summary, view.rows());
    run = Run{};
    if (Feed_active()) {
        if (refused)
            Feed_start(summary.port, summary.device, heading, view.rows());
        Feed_progress(load_state, view.rows(), true);
    }
    return print_report(args, summary, view.rows());
}

}  // namespace

bool Download_checkunits(const DownloadArgs& args)
{
    std::vector<int> stations;
    return select_units(args, &stations);
}

int run_download(const DownloadArgs& args)
{
    if (args.ports.size() > 1)
        return run_fleet(args);
    if (args.worker_fd >= 0 && !Feed_open(args.worker_fd)) {
        std::fprintf(stderr, "tervak-cli: --worker-fd %ld is not open\n", args.worker_fd);
        return EXIT_USAGE;
    }
    return run_one(args);
}

}  // namespace cli
