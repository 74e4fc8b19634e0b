/*
 * Makes one pass over the queue with sync_queue, then asks queue_state where this run's own file
 * stands and turns that into a status and a message. The report covers the whole queue, so it
 * supplies wording and warnings but does not decide the status. A run that was never queued is
 * answered before anything is sent.
 */
#include "record/send_run.h"

#include "record/queue.h"
#include "record/sync.h"

namespace record {

RunSent send_run(const SharedConfig& config, const std::string& dir, const std::string& run_id,
                 const std::string& queue_error, const std::string& later, const std::function<void()>& waiting)
{
    RunSent sent;
    // An empty run_id counts as not queued even without a queue_error, since the id is what finds
    // the run's file afterwards.
    if (!queue_error.empty() || run_id.empty()) {
        sent.status = "not recorded";
        sent.message = "the run could not be queued for the shared record, it is in this PC's history only: " +
                       (queue_error.empty() ? std::string("the run has no id") : queue_error);
        return sent;
    }
    SyncRequest request;
    request.config = config;
    request.dir = dir;
    request.first = run_id;
    // The whole pass gets the same limit in seconds as one connection or statement.
    request.budget = config.timeout;
    request.waiting = waiting;
    const SyncReport report = sync_queue(request);
    sent.warnings = report.warnings;
    // The send's words about this run, when they name it.
    const bool about_it = report.problem.find(run_id) != std::string::npos;
    std::string path;
    switch (queue_state(dir, run_id, &path)) {
    case QueueFile::Refused:
        sent.status = "refused";
        sent.message = (about_it ? report.problem : "the shared record refused the run; it was set aside as " + path) +
                       ", and is not sent again";
        return sent;
    case QueueFile::Damaged:
        sent.status = "damaged";
        sent.message = (about_it ? report.problem : "the run's queue file could not be read; it was set aside as " + path) +
                       ", and is not sent";
        return sent;
    // Both states mean the file is still in the queue, so the operator is told the same.
    case QueueFile::Waiting:
    case QueueFile::Running:
        sent.status = "queued";
        sent.message = "the run is not in the shared record yet: " +
                       (report.problem.empty() ? std::string("it was not sent") : report.problem) + "; it waits in " +
                       dir + " and is sent " + later;
        return sent;
    case QueueFile::Gone:
        // A file leaves the queue only after the database committed its run
        // (this send, or another program's at the same moment).
        sent.status = "sent";
        // A problem that does not name this run, such as another run's refusal, is passed on
        // separately so that it does not cast doubt on this one.
        if (!about_it)
            sent.others = report.problem;
        return sent;
    }
    return sent;
}

}  // namespace record
