// What the workers of a several-machine command say, as that command takes
// it in: one JSON object per line (the lines are described in cli/feed.h).
// A line may be damaged or cut short by a failing worker; whatever it
// holds, taking it never fails and keeps the state within its bounds.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/view.h"

namespace cli {

// The most rows a worker may announce: the EEPROM and the five units.
constexpr size_t MAX_ROWS = 6;

// One machine as its worker has described it so far.
struct Worker {
    std::string name;    // as the report names the port
    std::string device;
    std::string heading;
    std::vector<Row> rows;
    int link = -1;
    bool has_result = false;
    nlohmann::ordered_json report;
    std::string text;
    int exit = 1;
};

// Unknown: a JSON object, but no complete message of a known kind (the
// worker is alive all the same). Ignored: not a JSON object at all.
enum class WorkerMessage { Ignored, Unknown, Start, Progress, Message, Result };

// Takes one line into `worker`; a "message" line's text goes to `*text`.
// An Ignored or Unknown line changes nothing.
WorkerMessage Worker_take(const std::string& line, Worker* worker, std::string* text);

// The string `key` of `object`, or `fallback` when it is missing or not a string.
std::string text_of(const nlohmann::ordered_json& object, const char* key,
                    const std::string& fallback = {});

}  // namespace cli
