// The dialog's line in the history of runs: what each ticked unit got, from
// the fields the run left behind.
#pragma once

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
    nlohmann::ordered_json release;   // the release check's verdict; null when it did not run
};

// Appends the run to the history; a failure is a warning on standard error.
void RecordRun(const TTervakDlgClient& dialog, const RunFacts& facts);

}  // namespace dialog
