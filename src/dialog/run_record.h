// The dialog's line in the history of runs, and its record in the plant's
// shared record: what each ticked unit got, from the fields the run left
// behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class TTervakDlgClient;

namespace dialog {

struct RunFacts {
    std::string started;              // UTC, ISO 8601
    int port = 0;
    bool port_error = false;
    bool failed = false;
    bool erase_failed = false;
    int stopped_at = -1;              // the unit whose download returned 0; -1: none
    bool file_error = false;          // and it ended on its file
    int refused_at = -1;              // the unit whose file refused the run before the port opened
    std::string refusal;              // why, in one line; "" when the run was not refused
    std::vector<std::string> sha256;  // per station, as hashed before its download
    std::vector<std::string> paths;   // per station, the file as read ("rax.hex" for RAX.HEX)
    std::vector<int32_t> confirmed;   // per station, the data bytes the station acknowledged
    std::vector<int> codes;           // per station, its status code when its download ended
    std::string cause;                // what ended a run that did not succeed, one line
    nlohmann::ordered_json release;   // the release check's verdict; null when it did not run
    std::string machine;              // the machine's serial number; "" none
};

// Whether the runs are made against the simulated machine (-simulate); the
// history marks them.
void SetSimulatedRuns(bool simulated);

// Appends the run to the history (a failure is a warning on standard
// error) and, where a shared record is set up, puts it into the queue and
// sends the queue, letting window messages through meanwhile, for at most
// the record's time-out. Returns what the operator must know when the run
// did not reach the shared record; "" when it did, or there is none.
std::string RecordRun(const TTervakDlgClient& dialog, const RunFacts& facts);

}  // namespace dialog
