// The dialog's line in the history of runs: what each ticked unit got, from
// the fields the run left behind.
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
};

// Appends the run to the history; a failure is a warning on standard error.
void RecordRun(const TTervakDlgClient& dialog, const RunFacts& facts);

}  // namespace dialog
