/*
 * Connects the commands to the shared record of runs, as far as the site settings set one up.
 * Before a download PlantRecord_check enforces the serial number; for a run's record
 * PlantRecord_send passes it on and gathers the warnings into one text. PlantRecord_history
 * chooses between sending the queue, reading the shared record and reading this PC's own file. The
 * settings are loaded anew in each function that needs them, so no state is held between calls.
 */
#include "cli/plant_record.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "cli/history.h"
#include "cli/usage.h"
#include "record/queue.h"
#include "record/send_run.h"
#include "record/sync.h"
#include "settings/site.h"

namespace cli {

namespace {

// "a" and "b" become "a; b"; no lines give an empty text, which callers can take as no warning.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "; ") + line;
    return text;
}

// The runs of the shared record, printed as the local ones are.
int shared_history(const HistoryArgs& args, bool* read)
{
    std::vector<record::RunRecord> runs;
    std::string error;
    *read = PlantRecord_find(args.machine, args.since, args.count, args.simulated, &runs, &error);
    // The 0 returned here is no verdict: *read is false, and PlantRecord_history then prints the
    // local history and returns its status. No JSON is written at this point, or --json would
    // print two objects.
    if (!*read) {
        std::fprintf(stderr, "tervak-cli: warning: the shared record cannot be read (%s); this PC's history follows\n",
                     error.c_str());
        return 0;
    }
    // This PC's runs that the record does not have yet.
    std::vector<std::string> waiting;
    record::queue_files(record::queue_dir(), &waiting, &error);
    // Goes to standard error so that the JSON on standard output stays whole; there the same
    // number appears as "waiting".
    if (!waiting.empty())
        std::fprintf(stderr,
                     "tervak-cli: %zu run%s of this PC %s not in the shared record yet "
                     "(tervak-cli history --sync sends them)\n",
                     waiting.size(), waiting.size() == 1 ? "" : "s", waiting.size() == 1 ? "is" : "are");
    if (args.json) {
        nlohmann::ordered_json j;
        j["version"] = TERVAK_VERSION;
        j["source"] = "shared record";
        j["waiting"] = waiting.size();
        j["runs"] = nlohmann::ordered_json::array();
        for (const record::RunRecord& run : runs)
            j["runs"].push_back(record::history_object(run));
        std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    }
    if (runs.empty())
        std::printf("No runs in the shared record%s\n",
                    args.machine.empty() ? "" : (" for machine " + args.machine).c_str());
    // history_object gives a record the form of a history line, so both sources share one printer.
    // With no runs the loop prints nothing after the message above.
    for (const record::RunRecord& run : runs)
        print_history_run(record::history_object(run));
    return 0;
}

}  // namespace

// Returns true when the download may go ahead. On false the usage error has already been reported,
// as JSON too if asked for, so the caller only has to stop.
bool PlantRecord_check(const DownloadArgs& args)
{
    if (!Site_load().machine_required)
        return true;
    std::vector<std::string> missing;
    // With several ports each must carry its own serial number: COM1 with A and COM2 without one
    // leaves "COM2" to be named in the message. With one port or none, the number given for the
    // whole command counts.
    if (args.ports.size() > 1) {
        for (const PortChoice& choice : args.ports)
            if (choice.machine.empty())
                missing.push_back(choice.word);
    } else if (args.machine.empty()) {
        missing.push_back(args.ports.empty() ? "the port" : args.ports[0].word);
    }
    if (missing.empty())
        return true;
    std::string ports;
    for (const std::string& port : missing)
        ports += (ports.empty() ? "" : ", ") + port;
    Usage_fail("download",
               "this site requires the machine's serial number: give --machine SERIAL (after each --port) for " +
                   ports,
               args.json);
    return false;
}

std::string PlantRecord_send(const record::RunRecord& run, const std::string& queue_error, std::string* warning,
                             const std::function<void()>& waiting)
{
    warning->clear();
    const SiteSettings site = Site_load();
    std::vector<std::string> notes = site.warnings;
    // Without a shared record there is nothing to send and the status is empty, but warnings about
    // the settings still reach the caller.
    if (!site.record.configured()) {
        *warning = joined(notes);
        return {};
    }
    const record::RunSent sent = record::send_run(site.record, record::queue_dir(), run.run_id, queue_error,
                                                  "at the next run or by tervak-cli history --sync", waiting);
    // The notes keep a fixed order: the settings first, then the sending, then its message, and
    // last what concerns other runs, marked with a prefix.
    notes.insert(notes.end(), sent.warnings.begin(), sent.warnings.end());
    if (!sent.message.empty())
        notes.push_back(sent.message);
    if (!sent.others.empty())
        notes.push_back("shared record: " + sent.others);
    *warning = joined(notes);
    return sent.status;
}

// An empty result means that no shared record is set up; otherwise it is the folder of the queue.
std::string PlantRecord_queue()
{
    return Site_load().record.configured() ? record::queue_dir() : std::string();
}

// Sends the waiting runs now and tells the result in its exit status, for scripts. Being asked to
// send with no shared record set up counts as a failure.
int PlantRecord_sync()
{
    const SiteSettings site = Site_load();
    for (const std::string& note : site.warnings)
        std::fprintf(stderr, "tervak-cli: warning: %s\n", note.c_str());
    if (!site.record.configured()) {
        std::fprintf(stderr, "tervak-cli: no shared record is set up (Record/Connection): nothing to send\n");
        return 1;
    }
    record::SyncRequest request;
    request.config = site.record;
    request.dir = record::queue_dir();
    request.audit = true;
    const record::SyncReport report = record::sync_queue(request);
    for (const std::string& note : report.warnings)
        std::fprintf(stderr, "tervak-cli: warning: %s\n", note.c_str());
    // Runs set aside (now or before) wait for a person: never a clean exit.
    std::vector<std::string> aside;
    std::string error;
    if (!record::queue_set_aside_files(request.dir, &aside, &error))
        std::fprintf(stderr, "tervak-cli: warning: the queue cannot be read: %s\n", error.c_str());
    // Files set aside must be absent too, since they still have to be listed below and turn the
    // exit status into 1.
    if (report.queued == 0 && report.left == 0 && report.problem.empty() && aside.empty()) {
        std::printf("No runs waiting for the shared record in %s\n", request.dir.c_str());
        return 0;
    }
    // 1 sent, 2 there already and 0 left reads "1 run sent to the shared record, 2 were there
    // already, 0 still waiting in" and the folder.
    std::printf("%d run%s sent to the shared record, %d %s there already, %d still waiting in %s\n",
                report.sent, report.sent == 1 ? "" : "s", report.already, report.already == 1 ? "was" : "were",
                report.left, request.dir.c_str());
    if (!report.problem.empty())
        std::fprintf(stderr, "tervak-cli: warning: %s\n", report.problem.c_str());
    for (const std::string& file : aside)
        std::fprintf(stderr, "tervak-cli: %s was set aside and is not sent: see what it holds, then remove it\n",
                     file.c_str());
    // Sending three runs is still status 1 when another file remains set aside: that one will not
    // go out by itself at a later run.
    return report.left > 0 || !aside.empty() || !error.empty() ? 1 : 0;
}

int PlantRecord_history(const HistoryArgs& args)
{
    // Comes first, so --sync sends the queue and prints no runs, whatever filters are given with
    // it.
    if (args.sync)
        return PlantRecord_sync();
    if (Site_load().record.configured()) {
        bool read = false;
        const int status = shared_history(args, &read);
        // The status counts only when the shared record was read; otherwise control goes on to the
        // local history below.
        if (read)
            return status;
    }
    return run_history(args);
}

// Fills `runs` from the shared record, or returns false with the reason in `error`. The filters
// and the count go into the query, so the callers do not filter again.
bool PlantRecord_find(const std::string& machine, const std::string& since, int count, bool simulated,
                      std::vector<record::RunRecord>* runs, std::string* error)
{
    record::RecordQuery query;
    query.machine = machine;
    query.since = since;
    query.count = count;
    query.simulated = simulated;
    return record::find_shared(Site_load().record, query, runs, error);
}

}  // namespace cli
