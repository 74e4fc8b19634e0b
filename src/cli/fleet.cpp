/*
 * Serves several machines at once, each through a worker process of its own, and joins them into
 * one display, one report and one exit status. run_fleet refuses doubled devices, starts the
 * workers and polls them until each has ended. Their lines pass through take_line into a Machine
 * and from there to FleetView; a worker that ends without a result gets a report made up by
 * fill_lost, so the closing output can treat the machines alike. The loop also passes on stops,
 * watches for silence and keeps a ready report text under snapshot_lock for the stop callback.
 */
#include "cli/fleet.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "run/clock.h"
#include "cli/download.h"
#include "cli/feed.h"
#include "cli/fleet_messages.h"
#include "cli/plant_record.h"
#include "cli/ports.h"
#include "cli/report.h"
#include "cli/stop.h"
#include "cli/terminal.h"
#include "cli/usage.h"
#include "cli/view.h"
#include "cli/workers.h"
#include "record/record.h"
#include "serial/uart.h"
#include "texts/texts.h"

namespace cli {

namespace {

using ojson = nlohmann::ordered_json;

// A worker that has said nothing for this long is taken as hung: it is
// asked to stop, as a stop of the command would, and killed only if it
// stays silent a little longer. A working one reports at least once a second.
constexpr double SILENCE_LIMIT = 30;
constexpr double ASKED_LIMIT = 5;
// How long stopping workers have to close their links.
constexpr double STOP_LIMIT = 30;

double now_seconds()
{
    return run::Clock_seconds();
}

// A machine as this process knows it: what its worker has said (Worker)
// and how it is being served and shown.
struct Machine : Worker {
    PortChoice choice;
    // What Workers::start returned; negative when no process was started, and such a machine is
    // left out of stops and time checks.
    int worker = -1;
    // When the last usable line came, or when the start was tried; silence is measured from here.
    double heard = 0;
    double asked = 0;    // when it was asked to stop for its silence; 0: not
    std::string lost;    // why no result came
    // No more lines will come. By then `report`, `text` and `exit` are filled, by the worker's
    // result or by fill_lost.
    bool ended = false;
    // Plain display: what was last written.
    std::string plain_link;
    // For each row the status and the quarter last written; a quarter of -1 matches none, so a new
    // row gets its first line.
    std::vector<std::pair<std::string, int>> plain_rows;
};

// Shows the machines in one of three ways: Live redraws a block in place, Plain adds a line when
// something changed, Quiet shows no progress. Messages go to standard error in all three. The
// machines are held by reference and must outlive the view.
class FleetView {
public:
    FleetView(Mode mode, std::vector<Machine>& machines) : mode_(mode), machines_(machines) {}

    // Live only marks the block for the next render(); Plain writes at once what differs from the
    // last lines written.
    void changed(Machine& m)
    {
        dirty_ = true;
        if (mode_ != Mode::Plain)
            return;
        const char* link = texts::link_status_text(m.link);
        if (link && m.plain_link != link) {
            m.plain_link = link;
            std::printf("%s: Link: %s - %s\n", m.name.c_str(), link,
                        texts::link_instruction_text(m.link));
        }
        m.plain_rows.resize(m.rows.size(), {"", -1});
        for (size_t i = 0; i < m.rows.size(); ++i) {
            const Row& row = m.rows[i];
            if (row.result == StepResult::NotStarted && row.status.empty())
                continue;
            // Limits a download to a line per quarter: 24 percent gives 0, 25 gives 1, 60 gives 2,
            // 100 gives 4. Rows without bytes stay at 0, so only a new status writes a line.
            const int quarter = row.has_bytes ? row.percent / 25 : 0;
            if (m.plain_rows[i].first == row.status && m.plain_rows[i].second == quarter)
                continue;
            m.plain_rows[i] = {row.status, quarter};
            plain_line(m, row);
        }
        std::fflush(stdout);
    }

    // The block is taken away first and drawn again below the text, so messages pile up above it.
    // Standard output is flushed before standard error is written: on a shared terminal the
    // erasing would otherwise come after the message and wipe it.
    void message(const Machine& m, const std::string& text)
    {
        erase();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", m.name.c_str(), text.c_str());
        std::fflush(stderr);
        render(true);
    }

    void render(bool force)
    {
        if (mode_ != Mode::Live)
            return;
        const double t = now_seconds();
        // Unforced, at most ten drawings a second when something changed and one a second when
        // nothing did. A change that comes too early keeps `dirty_` set and is drawn by a later
        // call.
        if (!force && (t - drawn_at_ < 0.1 || (!dirty_ && t - drawn_at_ < 1.0)))
            return;
        drawn_at_ = t;
        dirty_ = false;
        std::vector<std::string> lines;
        for (const Machine& m : machines_) {
            lines.push_back(m.heading.empty() ? m.name : m.heading);
            const char* link = texts::link_status_text(m.link);
            std::string state = link ? std::string(link) + " - " + texts::link_instruction_text(m.link)
                                     : std::string("-");
            // fill_lost leaves `has_result` unset, so a made-up report shows as a failed process
            // and not by its status.
            if (m.ended)
                state = m.has_result ? text_of(m.report, "status", "ended") : "Worker process failed";
            lines.push_back("  Link: " + state);
            for (const Row& row : m.rows)
                lines.push_back(row_text(row, true));
        }
        // The cursor rests below the block, so going up by the lines drawn last time reaches its
        // first line. Each line is cleared before it is written, or the tail of a longer old text
        // would stay.
        if (drawn_ > 0)
            std::printf("\x1b[%dA", drawn_);
        for (const std::string& line : lines)
            std::printf("\r\x1b[2K%s\n", line.c_str());
        drawn_ = static_cast<int>(lines.size());
        std::fflush(stdout);
    }

    // Draws or writes the end state whatever the limits say. Plain repeats the rows that were
    // started, since changed() holds back what moves within a quarter.
    void finish()
    {
        if (mode_ == Mode::Live) {
            render(true);
            return;
        }
        if (mode_ != Mode::Plain)
            return;
        for (const Machine& m : machines_)
            for (const Row& row : m.rows)
                if (row.result != StepResult::NotStarted)
                    plain_line(m, row);
        std::fflush(stdout);
    }

private:
    // Drops the first two characters of the row text, as the machine's name takes the place of the
    // indent; at least two must be left after the trailing blanks are cut.
    void plain_line(const Machine& m, const Row& row)
    {
        std::string line = row_text(row, false);
        line.erase(line.find_last_not_of(' ') + 1);
        std::printf("%s: %s\n", m.name.c_str(), line.c_str() + 2);
    }

    // Setting `drawn_` to 0 tells the next render() that there is no block to climb over.
    void erase()
    {
        if (mode_ == Mode::Live && drawn_ > 0) {
            std::printf("\x1b[%dA\r\x1b[J", drawn_);
            drawn_ = 0;
        }
    }

    Mode mode_;
    std::vector<Machine>& machines_;
    // Lines of the block now on the screen; 0 when there is none.
    int drawn_ = 0;
    bool dirty_ = true;
    double drawn_at_ = -10;
};

// The device a port choice leads to, for telling two names of one device apart.
std::string device_of(const PortChoice& choice)
{
    return choice.device.empty() ? Uart_path(choice.port) : choice.device;
}

// Tries the surest comparison first. When both paths exist the file system decides, so a symbolic
// link and its target count as one device. Otherwise the paths are compared with links and dots
// resolved as far as they exist, and if that fails too, as plain text.
bool same_device(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec)
            return same;
    }
    const fs::path ca = fs::weakly_canonical(a, ec);
    // Skipped after a failure of the first path, because a success here would clear `ec` and hide
    // it.
    const fs::path cb = ec ? fs::path() : fs::weakly_canonical(b, ec);
    if (!ec)
        return ca == cb;
    return a == b;
}

// 17 significant digits let the worker read back exactly the same double: 0.1 is passed as
// 0.10000000000000001.
std::string number_text(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Writes the command line again for a single port. Options left at their defaults are omitted;
// --json and --quiet are not handed on, as they concern only the output made here.
std::vector<std::string> worker_args(const DownloadArgs& args, const PortChoice& choice)
{
    // The subcommand first: Workers puts "--worker-fd N" after it.
    std::vector<std::string> words = {"download", "--port", choice.word, "--dir", args.dir};
    if (!choice.machine.empty())
        words.insert(words.end(), {"--machine", choice.machine});
    if (args.erase_eeprom)
        words.push_back("--erase-eeprom");
    if (args.require_release)
        words.push_back("--require-release");
    if (args.allow_older)
        words.push_back("--allow-older");
    if (args.simulate)
        words.push_back("--simulate");
    // Each worker gets its own trace file, or they would write over one another.
    if (!args.trace.empty())
        words.insert(words.end(), {"--trace", fleet_trace_name(args.trace, choice.word)});
    if (args.connect_timeout > 0)
        words.insert(words.end(), {"--connect-timeout", number_text(args.connect_timeout)});
    if (args.direction >= 0)
        words.insert(words.end(), {"--direction", Uart_directionname(args.direction)});
    if (args.verbose)
        words.push_back("-v");
    // A unit with a path of its own goes as name=path, any other by its name alone.
    for (int station : args.stations) {
        const auto given = args.unit_paths.find(station);
        words.push_back(std::string(texts::UNITS[station].name) +
                        (given != args.unit_paths.end() ? "=" + given->second : ""));
    }
    return words;
}

// One line from a worker; anything malformed is ignored.
void take_line(Machine& m, FleetView& view, const std::string& line)
{
    std::string text;
    const WorkerMessage kind = Worker_take(line, &m, &text);
    if (kind == WorkerMessage::Ignored)
        return;
    // A message of unknown kind still proves the worker alive, though there is nothing in it to
    // show.
    m.heard = now_seconds();
    if (kind == WorkerMessage::Message)
        view.message(m, text);
    else if (kind != WorkerMessage::Unknown)
        view.changed(m);
}

// A machine's block at the end: its port, and in brackets its device when
// that is another name, and its serial number when one was given.
std::string block_heading(const Machine& m)
{
    std::string after;
    if (m.device != m.name)
        after = m.device;
    // A name P with another device D and a serial number S gives "P (D, S)"; without D it gives "P
    // (S)".
    if (!m.choice.machine.empty())
        after += (after.empty() ? "" : ", ") + m.choice.machine;
    return after.empty() ? m.name : m.name + " (" + after + ")";
}

// The report of a machine whose worker ended without one, shaped like the others.
void fill_lost(Machine& m)
{
    RunSummary summary;
    summary.outcome = texts::Outcome::Error;
    summary.port = m.name;
    summary.device = m.device;
    summary.machine = m.choice.machine;
    summary.lost = m.lost;
    summary.cause.kind = "worker";
    summary.cause.text = "The worker process of " + m.name + " " + m.lost;
    // No process is left to finish a running row, so it counts as failed.
    for (Row& row : m.rows)
        if (row.result == StepResult::Running)
            row.result = StepResult::Failed;
    // `files` must keep one entry per row, so a row without bytes adds an empty name; the first
    // such row is taken as the EEPROM row.
    for (size_t i = 0; i < m.rows.size(); ++i) {
        if (!m.rows[i].has_bytes && summary.eeprom_row < 0)
            summary.eeprom_row = static_cast<int>(i);
        summary.files.push_back(m.rows[i].has_bytes ? m.rows[i].name + ".HEX" : "");
    }
    m.report = Report_object(summary, m.rows);
    m.text = Report_text(summary);
    m.exit = run::Run_exitstatus(summary);
}

// A port or file error is the overall outcome only when the machines all share it: two port errors
// give "port error", a port error beside a success gives "error". A stop outranks them all.
std::string overall_outcome(const std::vector<Machine>& machines, bool stopped)
{
    if (stopped)
        return "stopped";
    bool all_success = true, all_port = true, all_file = true;
    for (const Machine& m : machines) {
        const std::string outcome = text_of(m.report, "outcome");
        all_success = all_success && outcome == "success";
        all_port = all_port && outcome == "port error";
        all_file = all_file && outcome == "file error";
    }
    return all_success ? "success" : all_port ? "port error" : all_file ? "file error" : "error";
}

// Also called while workers still run, for the snapshot. `signal` counts only with `stopped`;
// otherwise the field is null.
ojson fleet_object(const std::vector<Machine>& machines, const std::string& started, bool stopped,
                   int signal)
{
    ojson j;
    j["version"] = TERVAK_VERSION;
    j["started"] = started;
    j["host"] = record::host_name();
    j["outcome"] = overall_outcome(machines, stopped);
    j["interrupted"] = stopped;
    j["signal"] = stopped ? ojson(Report_signalname(signal)) : ojson(nullptr);
    j["machines"] = ojson::array();
    for (const Machine& m : machines) {
        if (m.ended || m.has_result) {
            j["machines"].push_back(m.report);
            continue;
        }
        // Still running (a report printed at once): as it stood.
        Machine copy = m;
        // Only the copy is marked lost and has its running rows failed; the machine itself goes
        // on.
        copy.lost = "was still running";
        fill_lost(copy);
        j["machines"].push_back(copy.report);
    }
    return j;
}

// Guards snapshot_text, which the loop in run_fleet replaces and the stop callback reads.
std::mutex snapshot_lock;
std::string snapshot_text;

}  // namespace

// Puts the port into the file name before its extension: "out/run.log" with "/dev/ttyUSB0" gives
// "out/run.ttyUSB0.log", and "run" gives "run.ttyUSB0".
std::string fleet_trace_name(const std::string& file, const std::string& port_word)
{
    std::string name = port_word;
    if (name.rfind("/dev/", 0) == 0)
        name = name.substr(5);
    // A slash left in the port would name a directory: "/dev/serial/by-id/x" becomes
    // "serial_by-id_x".
    for (char& ch : name)
        if (ch == '/')
            ch = '_';
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    // A dot in a directory name or at the start of the file name begins no extension, so "a.b/run"
    // and ".run" get the port at their end.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return file + "." + name;
    return file.substr(0, dot) + "." + name + file.substr(dot);
}

// Returns a usage status before any worker is started, 128 plus the signal after a stop, and
// otherwise the highest exit status among the machines.
int run_fleet(const DownloadArgs& args)
{
    // Two names of one device would have two workers fight over it.
    if (!args.simulate)
        Ports_apply();
    // Compares each pair once, the earlier port named first. Simulated ports are told apart by
    // number, as no device needs to exist for them.
    for (size_t i = 0; i < args.ports.size(); ++i)
        for (size_t k = 0; k < i; ++k) {
            const PortChoice& a = args.ports[k];
            const PortChoice& b = args.ports[i];
            const bool same = args.simulate ? a.port == b.port
                                            : same_device(device_of(a), device_of(b));
            if (same)
                return Usage_fail("download",
                                  "--port " + a.word + " and --port " + b.word + " name the same device " +
                                      device_of(b),
                                  args.json);
        }
    // Checked here, before the workers start, so that a mistake is reported once and not by each
    // of them.
    if (!Download_checkunits(args) || !PlantRecord_check(args))
        return EXIT_USAGE;

    const std::string started = record::utc_now();
    // Sized once and never resized: the view and the loop below work on references into it.
    std::vector<Machine> machines(args.ports.size());
    for (size_t i = 0; i < args.ports.size(); ++i) {
        machines[i].choice = args.ports[i];
        machines[i].name = args.ports[i].device.empty() ? Uart_name(args.ports[i].port)
                                                        : args.ports[i].device;
        machines[i].device = device_of(args.ports[i]);
    }
    // Live needs a terminal that also obeys escape sequences; a terminal without them, a file or a
    // pipe gets plain lines.
    const Mode mode = args.json || args.quiet                               ? Mode::Quiet
                      : Terminal_is(stdout) && Terminal_sequences(stdout) ? Mode::Live
                                                                          : Mode::Plain;
    FleetView view(mode, machines);

    // The callback only hands out text made beforehand. It does not go through the machines, which
    // the loop may be changing at that moment.
    Stop_install(
        [](int) {
            std::lock_guard<std::mutex> hold(snapshot_lock);
            return snapshot_text;
        },
        !args.quiet);

    Workers workers;
    for (Machine& m : machines) {
        std::string error;
        m.worker = workers.start(worker_args(args, m.choice), &error);
        m.heard = now_seconds();
        // A failed start ends only this machine, with its report filled at once; the others are
        // served as usual.
        if (m.worker < 0) {
            m.ended = true;
            m.lost = "could not be started (" + error + ")";
            fill_lost(m);
        }
    }
    auto machine_of = [&](int worker) -> Machine& {
        for (Machine& m : machines)
            if (m.worker == worker)
                return m;
        return machines.front();  // not reached: every worker belongs to a machine
    };

    // A stop is passed on once; `stop_time` then starts the STOP_LIMIT.
    bool forwarded = false;
    double stop_time = 0;
    double snapshot_time = -10;
    auto left = [&] {
        return std::count_if(machines.begin(), machines.end(), [](const Machine& m) { return !m.ended; });
    };
    while (left() > 0) {
        workers.poll(
            100, [&](int worker, const std::string& line) { take_line(machine_of(worker), view, line); },
            [&](int worker, int status, const std::string& how) {
                Machine& m = machine_of(worker);
                m.ended = true;
                // A reason noted before a kill is kept in place of how the process ended. After a
                // result, the process status can only raise the exit: 0 reported and 3 from the
                // process give 3, while 2 reported and 1 from the process stay 2.
                if (!m.has_result) {
                    if (m.lost.empty())
                        m.lost = how + " without a result";
                    fill_lost(m);
                } else if (status != m.exit && status >= 0 && status > m.exit) {
                    m.exit = status;  // e.g. the sanitizers' verdict after the report
                }
                view.changed(m);
            });
        const double t = now_seconds();
        if (Stop_requested() && !forwarded) {
            forwarded = true;
            stop_time = t;
            for (const Machine& m : machines)
                if (m.worker >= 0)
                    workers.stop(m.worker, Stop_signal());
        }
        // A worker silent since 0 s is asked to stop just after 30 s and killed just after 35 s. A
        // line at 33 s moves the kill past 38 s, since the later of request and last line counts.
        // Silence after a result is not held against it. Once `lost` is set the kill is under way,
        // and only the end of the process is awaited.
        for (Machine& m : machines) {
            if (m.ended || m.worker < 0 || !m.lost.empty())
                continue;
            if (forwarded && t - stop_time > STOP_LIMIT) {
                m.lost = "did not stop within 30 seconds and was killed";
                workers.kill(m.worker);
            } else if (m.asked > 0 && t - std::max(m.asked, m.heard) > ASKED_LIMIT) {
                m.lost = "said nothing for 30 seconds, did not stop within 5 seconds when asked, and was killed";
                workers.kill(m.worker);
            } else if (m.asked == 0 && !m.has_result && t - m.heard > SILENCE_LIMIT) {
                // A worker killed at once would leave its link unclosed:
                // first the stop that lets it close the link and its port.
                m.asked = t;
                workers.stop(m.worker, STOP_TERMINATE);
                view.message(m, "said nothing for 30 seconds: asked to stop");
            }
        }
        view.render(false);
        if (t - snapshot_time > 0.5) {
            snapshot_time = t;
            const int sig = Stop_signal();
            // Written as if the stop came now, so machines still running are described as they
            // stand. It is built before the lock is taken, which keeps the callback waiting only
            // for the text to be replaced.
            ojson report = fleet_object(machines, started, true, sig ? sig : STOP_TERMINATE);
            std::lock_guard<std::mutex> hold(snapshot_lock);
            snapshot_text = args.json ? report.dump(2) + "\n" : "\n" + text_of(report, "outcome") + "\n";
        }
    }
    view.finish();
    Stop_remove();

    const bool stopped = Stop_requested();
    const int sig = Stop_signal();
    int status = 0;
    for (const Machine& m : machines)
        status = std::max(status, m.exit);
    // Takes the place of the machines' own statuses: signal 2 gives 130.
    if (stopped)
        status = 128 + sig;

    if (args.json) {
        std::printf("%s\n", fleet_object(machines, started, stopped, sig).dump(2).c_str());
    } else if (args.quiet) {
        // Each machine's verdict line, as its worker's report gives it.
        for (const Machine& m : machines) {
            const auto cause = m.report.find("cause");
            // The text of the cause comes first; without one, the first line of the report's
            // message stands in.
            std::string lead = cause != m.report.end() && cause->is_object() ? text_of(*cause, "text") : "";
            if (lead.empty())
                lead = text_of(m.report, "message").substr(0, text_of(m.report, "message").find('\n'));
            std::printf("%s: %s: %s\n", m.name.c_str(), text_of(m.report, "outcome").c_str(), lead.c_str());
        }
    } else {
        int failed = 0;
        for (const Machine& m : machines) {
            std::printf("\n== %s ==%s", block_heading(m).c_str(), m.text.c_str());
            // Any outcome other than success counts, so a stopped machine is among those that did
            // not succeed.
            failed += text_of(m.report, "outcome") != "success";
        }
        std::printf("\n%zu machines: %zu succeeded, %d did not\n", machines.size(),
                    machines.size() - static_cast<size_t>(failed), failed);
    }
    std::fflush(stdout);
    return status;
}

}  // namespace cli
