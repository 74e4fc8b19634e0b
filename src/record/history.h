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
    int status_code = 0;   // the station's status code last read (0: none yet)
    std::string cause;     // why this unit did not succeed, one line; "" when it did or never started
    int32_t bytes = 0;     // data bytes put into frames for the station (what the display shows)
    int32_t bytes_confirmed = 0;  // of them, those the station acknowledged
    double seconds = 0;
};

struct RunRecord {
    std::string time;      // start, UTC ISO 8601
    std::string version;
    std::string program;   // "tervak", "tervak-cli"
    std::string host;
    std::string port;
    std::string device;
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
    std::vector<std::pair<std::string, int32_t>> statistics;  // the ten counters, by key
};

// Where the history lives: $XDG_STATE_HOME/tervak/history.jsonl, else
// ~/.local/state/tervak/history.jsonl; on Windows
// %LOCALAPPDATA%\Tervak\history.jsonl; "" when none is known.
std::string history_path();

nlohmann::ordered_json history_object(const RunRecord& run);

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
