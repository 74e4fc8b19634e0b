/*
 * Turns the summary of a run into plain text, a single line or JSON. Each of the three forms takes
 * its wording from Report_verdict, which lets verdict_of choose the first case that fits and then
 * adds the one-line lead. Report_json only serialises what Report_object builds. Nothing here
 * changes the summary or keeps state between calls. Rows, files and hashes are matched by index,
 * so those lists must be in the same order.
 */
#include "cli/report.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "cli/stop.h"
#include "link/link.h"

namespace cli {

namespace {

// The fields that the EEPROM step and the units have in common. The ordered JSON type keeps keys
// in the order they are set here, so moving a line changes the output.
nlohmann::ordered_json row_json(const Row& row)
{
    nlohmann::ordered_json j;
    j["result"] = run::Step_resultname(row.result);
    j["status"] = row.status;
    j["status_code"] = row.code;
    j["seconds"] = Report_seconds(row.seconds);
    return j;
}

// Without a newline, find gives npos and substr returns the whole text.
std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// How the operator names the signal.
std::string signal_words(int signal)
{
    return Report_signalwords(signal);
}

}  // namespace

// Only the two stops made at the keyboard get a key name in front; the others fall through to the
// bare signal name, so STOP_TERMINATE gives "SIGTERM".
std::string Report_signalwords(int signal)
{
    if (signal == STOP_INTERRUPT)
        return "Ctrl-C (SIGINT)";
    if (signal == STOP_BREAK)
        return "Ctrl-Break (SIGBREAK)";
    return Report_signalname(signal);
}

namespace {

// The cause leads; the result text follows on the next line.
std::string led(const Cause& cause, const std::string& text)
{
    return cause.text.empty() ? text : cause.text + "\n" + text;
}

// The order of the tests decides which case wins: a stop comes before a lost worker, that before a
// missing answer, and the outcome's own text is used only when none of them applies. The lead
// stays empty in every case, as Report_verdict fills it.
Verdict verdict_of(const RunSummary& summary)
{
    // This must be tested before the plain stop, which would otherwise also match, since both need
    // the interrupted flag. The texts differ because here the link was left open.
    if (summary.interrupted && summary.at_once) {
        const std::string by = signal_words(summary.signal);
        return {"stopped",
                "Download stopped at once by " + by + ", given again while the run was stopping.\n"
                "The link was not closed: turn OFF the processor before the next run. A unit\n"
                "not reported SUCCESSFULLY DONE must be downloaded again.",
                "Stopped at once by " + by, ""};
    }
    if (summary.interrupted) {
        const std::string by = signal_words(summary.signal);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. A phase that begins this way means nothing had been sent yet, which selects the
        // closing sentence below.
        const bool waiting = summary.stop_phase.rfind("while waiting", 0) == 0;
        std::string message = "Download stopped by " + by + " " +
                              (summary.stop_phase.empty() ? "before it was complete" : summary.stop_phase) + ".\n";
        if (!summary.stop_note.empty())
            message += summary.stop_note + "\n";
        message += waiting ? "Nothing was sent to the units; the port was closed."
                           : "The link was closed with its disconnect frame. A unit not reported\n"
                             "SUCCESSFULLY DONE must be downloaded again.";
        return {"stopped", message, "Stopped by " + by, ""};
    }
    if (!summary.lost.empty()) {
        return {"error",
                "The download on " + summary.port + " ended without a result: its worker process " +
                    summary.lost + ".\nA unit not reported SUCCESSFULLY DONE must be downloaded again.",
                "Worker process failed", ""};
    }
    if (summary.no_answer) {
        // The device is added in brackets only when it differs from the port: port "A" on device
        // "B" reads "A (B)", while equal names are given once.
        const std::string where = summary.port == summary.device
                                      ? summary.port
                                      : summary.port + " (" + summary.device + ")";
        return {"error",
                run::Run_noanswer(summary) + "\n"
                    "Please verify that:\n"
                    "1. The machine is switched on.\n"
                    "2. The cable is connected to " + where + " and to the machine.\n"
                    "3. The RS485 wires A and B are not swapped and a terminator is mounted.\n"
                    "4. The right port is chosen (tervak-cli ports lists them).",
                "No answer from the machine", ""};
    }
    const texts::Outcome outcome = summary.outcome;
    const std::string name = texts::outcome_name(outcome);
    const std::string status = texts::outcome_status(outcome);
    // A refused release has the same outcome as any other file error, so it has to be picked out
    // by its cause before the general case below. The name stays that of the outcome; message and
    // status are replaced.
    if (outcome == texts::Outcome::FileError && summary.cause.kind == "release")
        return {name, led(summary.cause, texts::RELEASE_REFUSED_MESSAGE), texts::RELEASE_REFUSED_STATUS, ""};
    if (outcome == texts::Outcome::FileError) {
        std::string message = led(summary.cause, texts::outcome_message(outcome));
        if (!summary.dumps.empty())
            message += "\nHEXDUMP.ERR and HEXDUMP.TXT in " + summary.dumps +
                       " hold the error and the file up to it.";
        return {name, message, status, ""};
    }
    // This looks at the cause alone, so the removal texts replace the message and status of any
    // outcome that gets this far. The note is the one Removal_cause left in the summary.
    if (summary.cause.kind == "port-removed")
        return {name, summary.cause.text + "\n" + summary.removed_note, texts::REMOVED_STATUS, ""};
    // Only the message is borrowed from the port error here; the name and the status remain those
    // of a plain error.
    if (outcome == texts::Outcome::Error && summary.cause.kind == "port")
        return {name, led(summary.cause, texts::outcome_message(texts::Outcome::PortError)), status, ""};
    return {name, led(summary.cause, texts::outcome_message(outcome)), status, ""};
}

}  // namespace

const char* Report_signalname(int signal)
{
    switch (signal) {
    case STOP_INTERRUPT: return "SIGINT";
    case STOP_TERMINATE: return "SIGTERM";
    case STOP_HANGUP: return "SIGHUP";
    case STOP_BREAK: return "SIGBREAK";
    default: return "a signal";
    }
}

// Scales to milliseconds, rounds and scales back: 1.23456 becomes 1234.56, then 1235, then 1.235.
double Report_seconds(double seconds)
{
    return std::round(seconds * 1000) / 1000;
}

// A cause leads even when the run was stopped and the message itself does not mention it.
// Otherwise the lead is the message up to its first newline.
Verdict Report_verdict(const RunSummary& summary)
{
    Verdict v = verdict_of(summary);
    v.lead = summary.cause.text.empty() ? first_line(v.message) : summary.cause.text;
    return v;
}

// The cause as JSON, null for a run without one.
nlohmann::ordered_json Report_cause(const Cause& cause)
{
    // The kind alone decides whether there is a cause; with an empty kind the other fields are
    // ignored.
    if (cause.kind.empty())
        return nullptr;
    auto text_or_null = [](const std::string& text) {
        return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
    };
    nlohmann::ordered_json j;
    j["kind"] = cause.kind;
    j["unit"] = text_or_null(cause.unit);
    j["file"] = text_or_null(cause.file);
    // The limits differ on purpose: a line of 0 or less becomes null, while a status code of 0 is
    // a real value and is kept, so only negative codes become null.
    j["line"] = cause.line > 0 ? nlohmann::ordered_json(cause.line) : nlohmann::ordered_json(nullptr);
    j["status_code"] = cause.code >= 0 ? nlohmann::ordered_json(cause.code) : nlohmann::ordered_json(nullptr);
    j["by"] = text_or_null(cause.by);
    j["text"] = cause.text;
    return j;
}

std::string Report_text(const RunSummary& summary)
{
    const Verdict verdict = Report_verdict(summary);
    std::string text = "\n" + verdict.message + "\n";
    // A successful run has its status line left out.
    if (verdict.name != "success")
        text += verdict.status + "\n";
    // A run that never opened its port counted nothing.
    if (!summary.port_opened)
        return text;
    text += "\n";
    char line[80];
    for (int i = 0; i < texts::STAT_COUNT; ++i) {
        // Labels are padded to 26 columns so that the numbers line up; a longer label pushes its
        // number to the right. The size limit cuts a line that would not fit the buffer.
        std::snprintf(line, sizeof line, "%-26s %d\n", texts::STATS[i].label,
                      summary.stats[static_cast<size_t>(i)]);
        text += line;
    }
    return text;
}

std::string Report_line(const RunSummary& summary)
{
    const Verdict verdict = Report_verdict(summary);
    return verdict.name + ": " + verdict.lead + "\n";
}

std::string Report_json(const RunSummary& summary, const std::vector<Row>& rows)
{
    return Report_object(summary, rows).dump(2);
}

nlohmann::ordered_json Report_object(const RunSummary& summary, const std::vector<Row>& rows)
{
    const Verdict verdict = Report_verdict(summary);
    nlohmann::ordered_json j;
    j["version"] = TERVAK_VERSION;
    j["started"] = summary.started;
    j["host"] = summary.host;
    j["release"] = summary.release;
    j["outcome"] = verdict.name;
    j["cause"] = Report_cause(summary.cause);
    j["message"] = verdict.message;
    j["status"] = verdict.status;
    j["interrupted"] = summary.interrupted;
    // The signal number is used only for an interrupted run; otherwise the key is present but
    // null.
    j["signal"] = summary.interrupted ? nlohmann::ordered_json(Report_signalname(summary.signal))
                                      : nlohmann::ordered_json(nullptr);
    j["stopped_at_once"] = summary.at_once;
    j["no_answer"] = summary.no_answer;
    j["port"] = summary.port;
    j["device"] = summary.device;
    j["direction"] = summary.direction;
    j["direction_used"] = summary.direction_used.empty() ? nlohmann::ordered_json(nullptr)
                                                         : nlohmann::ordered_json(summary.direction_used);
    j["simulated"] = summary.simulated;
    j["machine_release"] = summary.machine_release;
    j["allowed_older"] = summary.allowed_older;
    auto text_or_null = [](const std::string& text) {
        return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
    };
    j["run_id"] = text_or_null(summary.run_id);
    j["machine"] = text_or_null(summary.machine);
    j["shared_record"] = text_or_null(summary.shared_record);
    // Sets the key now to fix its place ahead of the units. The loop overwrites it when it meets
    // the EEPROM row, and it stays null when no row has that index.
    j["eeprom"] = nullptr;
    j["units"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        nlohmann::ordered_json r = row_json(row);
        // The EEPROM row is reported on its own and left out of the units, without a name, station
        // or file. It still counts in the index: with it at row 0, the unit in row 1 takes
        // files[1] and sha256[1].
        if (static_cast<int>(i) == summary.eeprom_row) {
            j["eeprom"] = r;
            continue;
        }
        r["unit"] = row.name;
        r["station"] = row.station;
        // Either list may be shorter than the rows. A missing file gives an empty string, while a
        // missing or empty hash gives null.
        r["file"] = i < summary.files.size() ? summary.files[i] : "";
        r["sha256"] = i < summary.sha256.size() && !summary.sha256[i].empty()
                          ? nlohmann::ordered_json(summary.sha256[i])
                          : nlohmann::ordered_json(nullptr);
        r["bytes"] = row.bytes;
        r["bytes_confirmed"] = row.confirmed;
        r["percent"] = row.percent;
        j["units"].push_back(r);
    }
    nlohmann::ordered_json stats;
    for (int i = 0; i < texts::STAT_COUNT; ++i)
        stats[texts::STATS[i].key] = summary.stats[static_cast<size_t>(i)];
    // Null tells a run that never opened its port from one whose counts are all zero.
    j["statistics"] = summary.port_opened ? stats : nlohmann::ordered_json(nullptr);
    j["messages"] = summary.messages;
    return j;
}

}  // namespace cli
