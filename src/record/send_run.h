// One run's send to the shared record, and what became of it: its status
// comes from its own queue file after the send, never from the queue as a
// whole. "sent" once the database committed it (a file leaves the queue
// only then), "queued" while it waits, "refused" or "damaged" when it was
// set aside, "not recorded" when it could not even be queued.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "record/shared_config.h"

namespace record {

struct RunSent {
    std::string status;   // "sent", "queued", "refused", "damaged", "not recorded"
    std::string message;  // the one line the operator reads about this run; "" when it was sent
    std::string others;   // what the send says of the queue's other runs; "" when nothing
    std::vector<std::string> warnings;  // the send's warnings about the link and the tables
};

// Sends the queue in `dir` within the record's time-out, the run `run_id`
// first. `queue_error` is why the run could not be queued ("" when it
// was); `later` says when a waiting run is sent ("at the next run").
RunSent send_run(const SharedConfig& config, const std::string& dir, const std::string& run_id,
                 const std::string& queue_error, const std::string& later, const std::function<void()>& waiting);

}  // namespace record
