// tervak-cli history: the latest runs of the history file, as text or JSON.
#pragma once

namespace cli {

struct HistoryArgs {
    int count = 10;   // -n: how many of the latest runs
    bool json = false;
};

int run_history(const HistoryArgs& args);

}  // namespace cli
