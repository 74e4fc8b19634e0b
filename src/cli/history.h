// tervak-cli history: the latest runs of the history file, or of the shared
// record where one is set up, as text or JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace cli {

struct HistoryArgs {
    int count = 10;   // -n: how many of the latest runs
    bool json = false;
    std::string machine;  // --machine: only this machine's runs
    std::string since;    // --since: only runs from this UTC time on
    bool sync = false;    // --sync: send the queue to the shared record
    bool simulated = false;  // --simulated: with --machine, also the runs against the simulated machine
};

// The runs of this PC's history file (the shared record's are read by
// PlantRecord_history, which falls back on this).
int run_history(const HistoryArgs& args);

// One run (a history line's object) as `history` prints it.
void print_history_run(const nlohmann::ordered_json& run);

}  // namespace cli
