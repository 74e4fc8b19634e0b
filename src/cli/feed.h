// A worker's side of the pipe to the command that serves several machines:
// one JSON object per line.
//   {"t":"start","port":..,"device":..,"heading":..,"rows":[{"name","station","has_bytes"}]}
//   {"t":"progress","link":state,"rows":[{"status","code","bytes","confirmed","percent","seconds","timing","result"}]}
//   {"t":"message","text":..}
//   {"t":"result","exit":status,"report":{the single-port --json object},"text":..}
// Each line goes out in one write. When the command is gone (the pipe is
// broken) the worker is asked to stop, as by a stop signal.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/view.h"

namespace cli {

// Takes over the pipe that --worker-fd names; false when it is not open.
bool Feed_open(long number);
bool Feed_active();
// True once a write found the command gone.
bool Feed_broken();
void Feed_start(const std::string& port, const std::string& device, const std::string& heading,
                const std::vector<Row>& rows);
// Progress at most five times a second and at least once a second, unless forced.
void Feed_progress(int link_state, const std::vector<Row>& rows, bool force);
void Feed_message(const std::string& text);
void Feed_result(int exit_status, const nlohmann::ordered_json& report, const std::string& text);
void Feed_close();

// The row fields of a progress line, both ways.
nlohmann::ordered_json Feed_rowstate(const Row& row);
void Feed_applyrow(const nlohmann::ordered_json& state, Row* row);

}  // namespace cli
