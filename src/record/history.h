// The history of runs: one JSON line per run, appended by the dialog and by
// tervak-cli to $XDG_STATE_HOME/tervak/history.jsonl (on Windows
// %LOCALAPPDATA%\Tervak\history.jsonl). Each line goes out in one write to a
// file opened for appending, so runs at the same time never interleave; a line that cannot be written is a warning for the caller,
// never a failed download.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace record {

struct UnitRecord {
    std::string unit;      // "RAX" ...
    std::string file;      // the HEX file's path as the run read it
    std::string sha256;    // "" when it could not be read
    std::string result;    // "succeeded", "failed", "stopped", "not started", "refused"
    std::string status;    // the status text shown last
    int status_code = 0;   // the station's status code last read (0: none yet; -1: not known)
    std::string cause;     // why this unit did not succeed, one line; "" when it did or never started
    int32_t bytes = 0;     // data bytes put into frames for the station (what the display shows)
    int32_t bytes_confirmed = 0;  // of them, those the station acknowledged
    double seconds = 0;
};

struct RunRecord {
    std::string run_id;    // a UUID, the run's identity in the shared record
    std::string time;      // start, UTC ISO 8601
    std::string version;
    std::string program;   // "tervak", "tervak-cli"
    std::string host;
    std::string port;
    std::string device;
    std::string machine;   // the machine's serial number as the operator gave it; "" none
    bool simulated = false;  // the machine was the simulated one
    bool eeprom = false;   // the EEPROM erase was asked for
    std::string eeprom_result;  // as a unit's result; "" without the erase
    std::vector<UnitRecord> units;
    // The release check's verdict ({name, version, machine_type,
    // manifest_sha256, signed_by, key, verdict, cause, reason, missing}),
    // null when the run ended before it.
    nlohmann::ordered_json release;
    std::string outcome;   // "success", "error", "port error", "file error", "stopped"
    std::string cause;     // what ended a run that did not succeed, one line; "" for a success
    int exit_status = -1;  // tervak-cli's exit status; -1 for the dialog, which has none
    std::vector<std::pair<std::string, int32_t>> statistics;  // the ten counters, by key
    // The release's name, version and signer as the shared record keeps them;
    // "" for none (null there). run_set_release fills them from the verdict.
    std::string release_name;
    std::string release_version;
    std::string release_signed_by;
    // The operator let an older release than the machine's latest go in on
    // purpose (--allow-older, or Yes in the dialog).
    bool allowed_older = false;
};

// Sets the run's release verdict (null when the check did not run) and the
// three fields of it that the shared record keeps.
void run_set_release(RunRecord* run, const nlohmann::ordered_json& release);

// Where the history lives: $XDG_STATE_HOME/tervak/history.jsonl, else
// ~/.local/state/tervak/history.jsonl; on Windows
// %LOCALAPPDATA%\Tervak\history.jsonl; "" when none is known.
std::string history_path();

nlohmann::ordered_json history_object(const RunRecord& run);
// A run id as new_run_id() makes it: 8-4-4-4-12 hexadecimal digits.
bool valid_run_id(const std::string& id);

// A time as utc_now() writes it, taken apart; false for anything else,
// including dates that do not exist.
struct UtcTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
bool parse_utc_time(const std::string& text, UtcTime* out);

// The other way: a history line or a queued run back into a RunRecord.
// False with `why` when a field is missing or not what it must be (lines
// written before runs had an id are not records).
bool history_record(const nlohmann::ordered_json& object, RunRecord* run, std::string* why);

// Appends `run` as one line to `path` (its directory made when missing).
// False with `error` when it could not be written whole.
bool history_append(const std::string& path, const RunRecord& run, std::string* error);
// The same with one line of text (no line end in it).
bool history_append_line(const std::string& path, const std::string& line, std::string* error);

// The lines of the history that parse as JSON objects, oldest first; the
// numbers (from 1) of those that do not are put in `damaged`.
struct HistoryEntry {
    int line = 0;
    nlohmann::ordered_json run;
};
bool history_read(const std::string& path, std::vector<HistoryEntry>* entries,
                  std::vector<int>* damaged, std::string* error);

}  // namespace record
