// The plant record's part of tervak-cli download: the site's rule on the
// machine's serial number, and every run put into the queue and sent to the
// shared record, bounded by the record's time-out, whatever the database does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/history.h"
#include "record/history.h"

namespace cli {

// False, with the usage error written, when the site requires the machine's
// serial number (MachineRequired) and a port has none.
bool PlantRecord_check(const DownloadArgs& args);

// Sends the queue, the finished run first (the run put its own file there,
// see run::Request::record_queue). Returns what became of this run's file:
// "sent" (committed), "queued" (it waits for the next run or history
// --sync), "refused" or "damaged" (set aside, with the reason), "not
// recorded" (it could not be queued, `queue_error` says why: it is in this
// PC's history only), or "" when no shared record is set up. What the
// operator must know is put in `warning`, one line per matter; "" when
// nothing. `waiting` is called about 20 times a second meanwhile (a
// worker's sign of life to its command).
std::string PlantRecord_send(const record::RunRecord& run, const std::string& queue_error, std::string* warning,
                             const std::function<void()>& waiting = {});

// The queue a run writes its file to: "" when no shared record is set up.
std::string PlantRecord_queue();

// tervak-cli history --sync: sends the queue now, reports what it did;
// returns the exit status (1 when runs are still waiting).
int PlantRecord_sync();

// tervak-cli history: --sync, else the shared record's runs where one is
// set up and can be read (a warning when it cannot), else this PC's.
int PlantRecord_history(const HistoryArgs& args);

// The shared record's latest runs matching the filter. False with `error`
// when it cannot be read.
bool PlantRecord_find(const std::string& machine, const std::string& since, int count, bool simulated,
                      std::vector<record::RunRecord>* runs, std::string* error);

}  // namespace cli
