// The dialog's line in the history of runs, and its record in the plant's
// shared record: what each ticked unit got, from the fields the run left
// behind.
#pragma once

#include <string>
#include <vector>

class TTervakDlgClient;

namespace dialog {

struct RunFacts {
    std::string started;              // UTC, ISO 8601
    int port = 0;
    bool port_error = false;
    bool failed = false;
    bool erase_failed = false;
    int stopped_at = -1;              // the unit whose Load_unit returned 0; -1: none
    std::vector<std::string> sha256;  // per station, as hashed before its download
    std::vector<int> status_codes;    // per station, the code its row was left with; 0 not started
    std::string machine;              // the machine's serial number; "" none
};

// Appends the run to the history (a failure is a warning on standard
// error) and, where a shared record is set up, puts it into the queue and
// sends the queue, letting window messages through meanwhile, for at most
// the record's time-out. Returns what the operator must know when the run
// did not reach the shared record; "" when it did, or there is none.
std::string RecordRun(const TTervakDlgClient& dialog, const RunFacts& facts);

}  // namespace dialog
