// Sending the queue to the shared record, and reading the record back, with
// a bound on the time either may take whatever the database does: a worker
// thread talks to the database while the caller waits for it, and gives up
// on it when it makes no progress for longer than the time-out (or the
// caller's budget runs out). A worker given up on finishes its current call
// and ends; what it had not committed stays in the queue, and what it had
// committed by then is reported as sent. So a database that
// is down, slow or refusing never holds a run up for more than its bound.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "record/odbc_record.h"
#include "record/shared_config.h"

namespace record {

// The most runs stored per transaction; with a budget, batches are sized to
// what is left of it.
constexpr size_t SYNC_BATCH = 250;

struct SyncRequest {
    SharedConfig config;
    std::string dir;                 // the queue
    std::string first;               // the run id to send before the others ("" none)
    double budget = 0;               // seconds the whole send may take; 0: no limit
    std::function<void()> waiting;   // called about 20 times a second while the caller waits
    bool audit = false;              // also ask whether this login may rewrite the record
};

struct SyncReport {
    int queued = 0;            // runs found in the queue
    int sent = 0;              // stored now
    int already = 0;           // the record had them already (a queue file left by a crash)
    int left = 0;              // still in the queue
    int damaged = 0;           // files set aside as NAME.damaged
    bool first_sent = false;   // the run `first` is in the record now
    // Runs whose commit was under way when the caller gave up: whether they
    // are stored is not known (they stay queued and are stored once).
    int in_doubt = 0;
    std::string problem;       // why runs are left, for the operator; "" when none are
    // About the record itself, whatever happened to the runs: its tables
    // made by this login, rights to rewrite it, a link without encryption.
    std::vector<std::string> warnings;
};

SyncReport sync_queue(const SyncRequest& request);

// The latest runs of the shared record that match `query`, bounded the same
// way (the time-out of `config`, no budget).
bool find_shared(const SharedConfig& config, const RecordQuery& query, std::vector<RunRecord>* runs,
                 std::string* error);

// Whether a worker that was given up on still runs in this process. A
// program should then end with _Exit: the driver's libraries are in use.
bool sync_abandoned();

}  // namespace record
