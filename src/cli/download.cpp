#include "cli/download.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/feed.h"
#include "cli/fleet.h"
#include "cli/plant_record.h"
#include "cli/ports.h"
#include "cli/report.h"
#include "cli/simulated.h"
#include "cli/stop.h"
#include "cli/terminal.h"
#include "cli/trace.h"
#include "cli/usage.h"
#include "cli/view.h"
#include "loader/load.h"
#include "release/report.h"
#include "run/clock.h"
#include "run/units.h"
#include "serial/uart.h"
#include "settings/site.h"

namespace cli {

namespace {

// Seconds between two copies of the report kept for a stop at once.
constexpr double SNAPSHOT_INTERVAL = 0.2;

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

int usage_error(const DownloadArgs& args, const std::string& text)
{
    return Usage_fail("download", text, args.json);
}

Mode display_mode(const DownloadArgs& args)
{
    if (args.json || args.worker_fd >= 0)
        return Mode::Quiet;
    if (!Terminal_is(stdout))
        return Mode::Plain;
    return Terminal_sequences(stdout) ? Mode::Live : Mode::Plain;
}

std::string start_text(uint32_t start)
{
    if (start == 0)
        return "none";
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", start >> 16, start & 0xFFFF);
    return text;
}

void warn(const std::string& text)
{
    const std::string line = "tervak-cli: warning: " + text;
    if (Feed_active())
        Feed_message(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// The command line's face of the run: its display, the feed of a worker,
// the copy kept for a stop at once, and what -v adds.
class Face : public run::Observer {
public:
    explicit Face(const DownloadArgs& args) : args_(args) {}

    const View& view() const { return *view_; }

    void verbose(const std::string& text)
    {
        if (args_.verbose)
            say("tervak-cli: " + text);
    }

    void keep_snapshot(const RunSummary& summary, bool now)
    {
        const double t = run::Clock_seconds();
        if (!now && t - snapshot.taken < SNAPSHOT_INTERVAL)
            return;
        std::lock_guard<std::mutex> hold(snapshot.lock);
        snapshot.taken = t;
        snapshot.summary = summary;
        snapshot.summary.stats = run::Stats_now();
        snapshot.rows = view_->rows();
        snapshot.json = args_.json;
    }

    void checked(const RunSummary& summary, const Preflight& preflight) override
    {
        // The verdict first, before the display; -q keeps to the final
        // verdict, which leads with a release's refusal.
        // A skipped key file is told with --json too, on standard error: a
        // key the site meant to trust may be among them.
        if (summary.release_checked && !Feed_active())
            for (const std::string& problem : summary.key_problems)
                std::fprintf(stderr, "tervak-cli: warning: key file %s\n", problem.c_str());
        if (summary.release_checked && !args_.json && !Feed_active()) {
            if (!args_.quiet) {
                std::printf("%s\n", release::summary(summary.release_result).c_str());
                std::fflush(stdout);
            }
        }
        view_ = std::make_unique<View>(summary.refused || args_.quiet ? Mode::Quiet : display_mode(args_), stdout);
        heading_ = "Tervak download on " + summary.port;
        if (summary.port != summary.device)
            heading_ += " (" + summary.device + ")";
        if (args_.simulate)
            heading_ += ", simulated machine";
        view_->set_heading(heading_);
        view_->set_rows(summary.steps);
        if (summary.refused)
            return;
        const size_t first = summary.eeprom_row >= 0 ? 1 : 0;
        for (size_t i = 0; i < preflight.units.size(); ++i) {
            const PreflightUnit& unit = preflight.units[i];
            verbose(unit.name + ": " + unit.path + ", " + std::to_string(unit.bytes.size()) +
                    " bytes read, SHA-256 " + summary.sha256[first + i] + ", " + std::to_string(unit.data_bytes) +
                    " data bytes in " + std::to_string(unit.frames) + " frames, start address " +
                    start_text(unit.start));
        }
        verbose("port " + summary.port + ": " + summary.device + ", RS485 direction " + summary.direction);
        view_->render(true);
        Feed_start(summary.port, summary.device, heading_, view_->rows());
        keep_snapshot(summary, true);
    }

    void port_opened(const RunSummary& summary) override
    {
        verbose("the port is open; RS485 direction in force: " + summary.direction_used);
    }

    void step_begins(const RunSummary& summary, int) override { view_->set_rows(summary.steps); }

    void step_ends(const RunSummary& summary, int row) override
    {
        view_->set_rows(summary.steps);
        const Row& done = view_->rows()[static_cast<size_t>(row)];
        if (done.has_bytes)
            verbose(done.name + ": " + std::to_string(done.bytes) + " data bytes queued, " +
                    std::to_string(done.confirmed) + " confirmed by the station");
        Feed_progress(load_state, view_->rows(), true);
        keep_snapshot(summary, true);
    }

    bool keep_going() override { return !Stop_requested() && !Feed_broken(); }

    void stopping(const RunSummary& summary) override { keep_snapshot(summary, true); }

    std::string stopped_by(int* signal) override
    {
        *signal = Stop_signal();
        if (*signal == 0)
            *signal = STOP_HANGUP;  // the command that ran this worker is gone
        return Report_signalwords(*signal);
    }

    void turn(const RunSummary& summary) override
    {
        view_->set_link_state(load_state);
        if (summary.current_row >= 0)
            view_->refresh_row(summary.current_row, summary.steps[static_cast<size_t>(summary.current_row)]);
        view_->render(false);
        Feed_progress(load_state, view_->rows(), false);
        keep_snapshot(summary, false);
    }

    void message(const std::string& caption, const std::string& text, bool) override
    {
        if (args_.quiet && !args_.json)
            return;  // what matters leads the verdict line
        say((caption.empty() ? std::string("tervak-cli") : caption) + ": " + text);
    }

    void run_ends(const RunSummary& summary) override
    {
        view_->set_rows(summary.steps);
        if (summary.refused)
            return;
        view_->set_link_state(load_state);
        view_->finish();
    }

    const std::string& heading() const { return heading_; }

private:
    // A line for the operator: to the command through the feed, else beside the display.
    void say(const std::string& line)
    {
        if (Feed_active())
            Feed_message(line);
        else if (view_)
            view_->message(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    const DownloadArgs& args_;
    std::unique_ptr<View> view_;
    std::string heading_;
};

// The shared record of the run, after its line in the history.
void send_record(Face& face, RunSummary& summary)
{
    if (summary.history_error.empty())
        face.verbose("the run was added to the history " + summary.history_path);
    else
        warn("the run was not added to the history: " + summary.history_error);
    std::string error;
    // A worker's command takes silence for a hang: it hears from the worker meanwhile.
    const std::vector<Row>& rows = face.view().rows();
    summary.shared_record =
        PlantRecord_send(summary.record, summary.queue_error, &error,
                         [&rows] { Feed_progress(load_state, rows, false); });
    if (!error.empty()) {
        summary.messages.push_back("tervak-cli: " + error);
        warn(error);
    }
}

// The report at the end: the worker's pipe, one JSON object, the verdict
// line alone, or the verdict and the statistics.
int print_report(const DownloadArgs& args, const RunSummary& summary, const std::vector<Row>& rows)
{
    const int status = run::Run_exitstatus(summary);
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

run::Request request_of(const DownloadArgs& args, const std::vector<int>& stations)
{
    run::Request request;
    request.port = args.port;
    request.stations = stations;
    request.paths = args.unit_paths;
    request.erase = args.erase_eeprom;
    request.machine = args.machine;
    // The site's policy; --require-release can turn it on, nothing here off.
    const SiteSettings site = Site_load();
    request.require_signed = args.require_release || site.require_release;
    request.machine_type = site.machine_type;
    request.allow_older = args.allow_older;
    request.shared = site.record;
    request.connect_timeout = args.connect_timeout;
    request.simulated = args.simulate;
    request.program = "tervak-cli";
    request.exit_status = true;
    request.record_queue = PlantRecord_queue();
    return request;
}

// The device behind the port: a path given on the command line, the
// simulated machine, or the per-user port table. False with `error` when
// the simulated machine does not start.
bool map_port(const DownloadArgs& args, bool* simulated, std::string* error)
{
    if (!args.device.empty()) {
        Uart_setpath(args.port, port_device_path(args.device).c_str(), 1);  // messages name it by its path
    } else if (args.simulate) {
        std::string device;
        if (!Simulated_start(&device, error))
            return false;
        *simulated = true;
        Uart_setpath(args.port, device.c_str());
    } else {
        Ports_apply();
    }
    if (args.direction >= 0)
        Uart_setdirection(args.port, args.direction);  // over the port table's
    return true;
}

int run_one(const DownloadArgs& args)
{
    std::vector<int> stations;
    if (!Download_checkunits(args, &stations) || !PlantRecord_check(args))
        return EXIT_USAGE;
    const run::Request request = request_of(args, stations);
    RunSummary summary = run::Run_begin(request);
    std::string error;
    if (!args.trace.empty() && !Trace_open(args.trace, &error))
        return usage_error(args, error);
    {
        std::lock_guard<std::mutex> hold(snapshot.lock);
        snapshot.summary = summary;
        snapshot.json = args.json;
    }
    // Before the simulated machine's thread starts.
    Stop_install(report_at_once, !Feed_active() && !args.quiet);
    bool simulated = false;
    std::error_code cd_error;
    const bool mapped = map_port(args, &simulated, &error);
    if (!mapped) {
        summary.outcome = texts::Outcome::PortError;
        summary.cause.kind = "port";
        summary.cause.text = "the simulated machine could not start: " + error;
    } else if (std::filesystem::current_path(args.dir, cd_error); cd_error) {
        usage_error(args, "cannot change to " + args.dir + ": " + cd_error.message());
    }
    if (!args.device.empty())
        summary.port = port_report_name(args.device);

    Face face(args);
    if (mapped && !cd_error)
        run::Run_execute(&summary, request, face);
    Trace_close();
    if (simulated)
        Simulated_stop();
    Stop_remove();
    if (!mapped)
        return print_report(args, summary, {});
    if (cd_error)
        return EXIT_USAGE;
    send_record(face, summary);
    if (Feed_active()) {
        if (summary.refused)
            Feed_start(summary.port, summary.device, face.heading(), face.view().rows());
        Feed_progress(load_state, face.view().rows(), true);
    }
    return print_report(args, summary, face.view().rows());
}

}  // namespace

bool Download_checkunits(const DownloadArgs& args, std::vector<int>* stations)
{
    std::vector<int> picked;
    const std::string why = run::Run_pickunits(args.dir, args.stations, args.unit_paths, args.erase_eeprom,
                                               stations ? stations : &picked);
    if (!why.empty())
        usage_error(args, why);
    return why.empty();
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
