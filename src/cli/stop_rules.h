// The rules of stop requests, shared by both systems' watchers (stop.h):
// the first request is taken, a repeat within a second is the same one, a
// later one ends the process at once with the report as it stood.
#pragma once

#include <functional>
#include <string>

namespace cli::stop_rules {

void begin(std::function<std::string(int)> report, bool announce);
// One request with its cause, on the watcher's thread.
void take(int cause);
void end();
// Whether begin() has been called without end() since.
bool active();

}  // namespace cli::stop_rules
