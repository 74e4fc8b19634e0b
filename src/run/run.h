// One download run on one machine, written once for every program that
// starts one: the check of the files before the first frame (with the
// release step), the port, the erase, each unit sent from the bytes that
// were checked, the close, what ended the run, and its record in the
// history. The program watching it (the dialog, tervak-cli) is told of each
// change through an Observer and decides nothing about the run.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loader/preflight.h"
#include "record/history.h"
#include "record/shared_config.h"
#include "release/verdict.h"
#include "texts/texts.h"

namespace run {

// Stopped: a stop ended the step. Refused: the unit's file refused the run
// before the port was opened.
enum class StepResult { NotStarted, Running, Succeeded, Failed, Stopped, Refused };

// "not started", "succeeded", "failed", "stopped", "refused" (a step still
// running when the process stopped is "stopped").
const char* Step_resultname(StepResult result);

// One step of a run: the EEPROM erase, or one unit's download.
struct Step {
    std::string name;        // "EEPROM", "RAX" ...
    int station = 0;
    bool has_bytes = true;   // the EEPROM erase sends no bytes
    std::string status;      // last status text ("" at first)
    uint8_t code = 0;        // last status code read
    int32_t bytes = 0;       // data bytes queued for the station
    int32_t confirmed = 0;   // of them, those the station acknowledged
    int32_t percent = 0;
    bool reading = false;    // this unit's bytes have been read from
    bool timing = false;     // elapsed time runs from the step's first turn
    double start = 0;        // when timing began (Clock_seconds)
    double seconds = 0;      // from the clock
    StepResult result = StepResult::NotStarted;
};

// What ended a run that did not succeed.
//   "file"       a unit's file refused the run before the port opened
//   "release"    the folder's release refused it
//   "unit"       a unit reported a fatal error (status 4)
//   "no answer"  the machine, or one of its units, did not answer
//   "port"       the port could not be opened, or failed during the run
//   "port-removed" the port's device went away during the run (a USB adapter pulled out)
//   "stopped"    the operator stopped the run
//   "worker"     a machine's worker process ended without a result
struct Cause {
    std::string kind;   // one of the above; "" for a run that succeeded
    std::string unit;   // the unit concerned ("RAX"), "" when none
    std::string file;   // the file concerned, "" when none
    int32_t line = 0;   // its line, 0 when none applies
    int code = -1;      // the unit's status code, -1 when none applies
    std::string by;     // for a file: what found it, "file", "hex", or a further check's name
    std::string text;   // the cause in one line ("RAX.HEX line 12: Error in ...")
};

// The run: what it was asked, what each step came to, and why it ended.
struct Run {
    texts::Outcome outcome = texts::Outcome::Success;
    bool interrupted = false;  // a stop ended a step
    int signal = 0;            // the stop's signal (tervak-cli); 0 for the dialog's Exit
    bool at_once = false;      // a second stop signal ended the program before the link closed
    bool no_answer = false;    // the connect time-out ran out before any answer
    double connect_timeout = 0;
    std::string port;          // "COM1" ...
    std::string device;        // the device path opened
    std::string direction;     // the RS485 direction mode asked for ("auto" ...)
    std::string direction_used;  // the one in force once the port was open; "" if it was not
    bool simulated = false;
    std::vector<Step> steps;   // the erase first when asked, then the units in station order
    int eeprom_row = -1;       // index into steps, -1 without the erase
    int current_row = -1;      // the step under way, or the one the run ended on; -1 none
    std::vector<std::string> files;   // per step: the file as read ("" for EEPROM)
    std::vector<std::string> sha256;  // per step: SHA-256 of the bytes read ("" when none)
    std::string started;       // UTC start time, ISO 8601
    std::string host;          // this computer's name
    std::string lost;          // set by tervak-cli: why this machine's worker gave no result
    Cause cause;
    bool refused = false;      // the check before the first frame refused the run
    PreflightRefusal refusal;  // why, when it did
    std::string refusal_text;  // the refusal in one line
    // The release check's verdict, null when the run ended before it.
    nlohmann::ordered_json release;
    bool release_checked = false;
    release::Result release_result;
    std::vector<std::string> key_problems;  // key files that could not be used
    // How the signed release stands against the machine's latest release
    // (run/older_check.h, older_check_json); null when not compared.
    nlohmann::ordered_json machine_release;
    bool allowed_older = false;  // it was older, and the operator let it in on purpose
    std::string dumps;         // the folder where HEXDUMP.ERR and HEXDUMP.TXT were written; "" when none
    bool port_opened = false;  // the port was opened: the statistics count something
    std::string stop_by;       // how the operator stopped it ("Exit", "Ctrl-C (SIGINT)"); "" not stopped
    std::string stop_phase;    // what the run was doing when it was stopped ("while RAX was programming")
    std::string stop_note;     // what that leaves to do ("RAX did not report SUCCESSFULLY DONE: ...")
    std::string removed_note;  // a removed device: what was confirmed and what to do (texts::removed_note)
    std::string run_id;
    std::string machine;       // the machine's serial number; "" none
    // What became of the run's file in the shared record's queue: "sent",
    // "queued", "refused", "damaged", "not recorded"; "" when no shared record is set up.
    std::string shared_record;
    std::string queue_error;   // why the run could not be queued for the shared record; "" when it was
    std::vector<std::string> messages;  // what was raised during the run, "caption: text"
    std::array<int32_t, texts::STAT_COUNT> stats{};  // the ten statistics at the end
    record::RunRecord record;  // the run as the history and the shared record keep it
    std::string history_path;  // where it was added; "" when it was not
    std::string history_error; // why it was not
};

// What a run is asked to do.
struct Request {
    int port = 0;              // 0..7 for COM1..COM8, its device set beforehand (Uart_setpath)
    std::vector<int> stations; // the units to download, in station order
    std::map<int, std::string> paths;  // by station: a file chosen instead of the folder's
    bool erase = false;        // erase the EEPROM first
    std::string machine;       // the machine's serial number; "" none
    bool require_signed = false;  // the policy: only a signed, whole release is sent
    std::string machine_type;     // the site's machine type; "" when it sets none
    bool allow_older = false;     // a signed release older than the machine's may go in (--allow-older)
    record::SharedConfig shared;  // the plant's shared record, for the machine's latest release; none when not configured
    double connect_timeout = 0;   // seconds for the machine's first answer; 0: no limit
    bool simulated = false;
    std::string program;       // "tervak", "tervak-cli": the record's program, and the caption of its notes
    bool exit_status = false;  // the record holds the program's exit status (tervak-cli)
    // The queue of the shared record ("" when none is set up): the run's
    // file is there from before its first frame, marked interrupted until
    // the run ends, so a run cut short is recorded too.
    std::string record_queue;
};

// The program watching a run. Every call is made on the run's own thread,
// from inside Run_execute.
class Observer {
public:
    virtual ~Observer() = default;
    // The files were checked (and the release judged) as `preflight` tells:
    // the steps are known, and whether the run was refused.
    virtual void checked(const Run&, const Preflight&) {}
    // The signed release is older than the one that last went into the
    // machine (or, under the policy, which is newer cannot be told): true
    // lets it in on purpose. Asked before the port opens, unless the request
    // allows it already; the question says which releases and when.
    virtual bool allow_older(const Run&, const std::string& question)
    {
        (void)question;
        return false;
    }
    // The port is open.
    virtual void port_opened(const Run&) {}
    // A step begins, or ended (its result set).
    virtual void step_begins(const Run&, int) {}
    virtual void step_ends(const Run&, int) {}
    // Asked on every turn of the run's loop, first: false stops the run.
    virtual bool keep_going() { return true; }
    // The run was stopped; what it was doing is in the run.
    virtual void stopping(const Run&) {}
    // How the operator stopped it ("Exit", "Ctrl-C (SIGINT)") and the stop's signal, 0 for none.
    virtual std::string stopped_by(int* signal)
    {
        *signal = 0;
        return "a stop";
    }
    // Every turn that goes on: the link state and the current step's
    // status, bytes, progress and time are new.
    virtual void turn(const Run&) {}
    // A message for the operator: `failure` from the channel or the
    // sequencer (a port failure, a unit that stopped answering), or a note
    // of the run's own (the direction in force, the port's reason).
    virtual void message(const std::string& caption, const std::string& text, bool failure)
    {
        (void)caption;
        (void)text;
        (void)failure;
    }
    // The run is over (its cause and statistics known), before its record is made.
    virtual void run_ends(const Run&) {}
};

// A run with its identity (id, machine, start, host, port name) filled from
// `request`, not yet started.
Run Run_begin(const Request& request);

// Takes every step of `request` on `run` (from Run_begin), telling `observer`,
// and adds the run to the history. The port's device and direction are read
// from the channel as the run starts.
void Run_execute(Run* run, const Request& request, Observer& observer);

// The exit status of a finished run: 0 success, 1 error, 2 port error, 128
// plus the signal when stopped.
int Run_exitstatus(const Run& run);

// "success", "error", "port error", "file error" or "stopped".
std::string Run_outcomename(const Run& run);

// "The machine did not answer within N seconds of opening COM1 (/dev/...)."
std::string Run_noanswer(const Run& run);

// The ten statistics as the link and the channel count them now.
std::array<int32_t, texts::STAT_COUNT> Stats_now();

// The run as a line of the history and a row of the shared record.
record::RunRecord Run_record(const Run& run, const Request& request);

// The run under way as it must be recorded if it never ends: outcome
// "interrupted", the running unit "interrupted" at the bytes it confirmed.
record::RunRecord Run_progressrecord(const Run& run, const Request& request);

}  // namespace run
