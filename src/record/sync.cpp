#include "record/sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "record/queue.h"

namespace record {

namespace {

std::atomic<int> abandoned_workers{0};

double steady_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What a worker and its waiting caller share; it lives as long as either.
struct Work {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::atomic<bool> stop{false};       // the budget is spent: start nothing new
    std::atomic<bool> abandoned{false};  // the caller has gone
    std::atomic<double> progress{0};     // when a statement last completed

    static void advanced(void* user) { static_cast<Work*>(user)->progress = steady_now(); }
};

// Runs `job` on a worker thread and waits for it: until it is done, or it has
// made no progress for `stall` seconds, or `budget` (if not 0) plus a second
// has gone by. At `budget` the job is asked to stop starting new work. True
// when the job finished; false when it was given up on (it then ends on its
// own, later).
bool run_bounded(const std::function<void(Work&)>& job, double budget, double stall,
                 const std::function<void()>& waiting)
{
    auto work = std::make_shared<Work>();
    const double start = steady_now();
    work->progress = start;
    std::thread worker([work, job] {
        job(*work);
        std::lock_guard<std::mutex> hold(work->lock);
        work->done = true;
        if (work->abandoned)
            --abandoned_workers;
        work->changed.notify_all();
    });
    std::unique_lock<std::mutex> hold(work->lock);
    for (;;) {
        if (work->changed.wait_for(hold, std::chrono::milliseconds(50), [&] { return work->done; })) {
            hold.unlock();
            worker.join();
            return true;
        }
        if (waiting) {
            hold.unlock();
            waiting();
            hold.lock();
            if (work->done)
                continue;
        }
        const double now = steady_now();
        if (budget > 0 && now - start >= budget)
            work->stop = true;
        if (now - work->progress > stall || (budget > 0 && now - start > budget + 1)) {
            work->abandoned = true;
            ++abandoned_workers;
            hold.unlock();
            worker.detach();
            return false;
        }
    }
}

}  // namespace

bool sync_abandoned()
{
    return abandoned_workers > 0;
}

namespace {

const char* const MADE_TABLES =
    "this PC's database login made the shared record's tables and owns them: it may change or delete any run "
    "in them. The plant's administrator should make them and give the line PCs' login SELECT and INSERT only "
    "(see the plant record's guide)";
const char* const MAY_REWRITE =
    "this PC's database login may UPDATE or DELETE runs in the shared record: any line PC's password can "
    "rewrite its history. The tables should belong to the administrator, with SELECT and INSERT only granted "
    "to the line PCs' login";
const char* const UNENCRYPTED =
    "the connection to the shared record crosses the network without encryption: the login and the runs can be "
    "read on the way. Connect with SSLmode=verify-full and the server's root certificate";

// What the worker has done so far, which the caller takes over when it
// gives up on the worker.
struct Progress {
    std::mutex lock;
    SyncReport report;
    size_t sending = 0;          // runs in the transaction under way
    bool sending_first = false;  // the run `first` among them
};

// Between statements of a send: go on unless the caller has gone.
bool still_wanted(void* user)
{
    return !static_cast<Work*>(user)->abandoned;
}

}  // namespace

SyncReport sync_queue(const SyncRequest& request)
{
    auto progress = std::make_shared<Progress>();
    const SyncRequest r = request;
    const double stall = r.config.timeout + 1.0;
    const double start = steady_now();
    const bool finished = run_bounded(
        [progress, r, start](Work& work) {
            // The worker's own report, published to `progress` as it goes.
            SyncReport out;
            auto publish = [&] {
                std::lock_guard<std::mutex> hold(progress->lock);
                progress->report = out;
            };
            std::string connection, error;
            std::vector<std::string> secrets;
            std::vector<std::string> files;
            auto finish = [&] { publish(); };
            if (!queue_files(r.dir, &files, &error)) {
                out.problem = "the queue cannot be read: " + error;
                return finish();
            }
            out.queued = out.left = static_cast<int>(files.size());
            publish();
            if (files.empty() && !r.audit) {
                out.first_sent = !r.first.empty();
                return finish();
            }
            if (!shared_connection_string(r.config, &connection, &secrets, &error)) {
                out.problem = error;
                return finish();
            }
            QueueLock lock;
            std::vector<RunRecord> runs;
            std::vector<std::string> paths;
            if (!files.empty()) {
                if (!lock.take(r.dir,
                               std::min<double>(r.config.timeout, r.budget > 0 ? r.budget : r.config.timeout),
                               &error)) {
                    out.problem = error;
                    return finish();
                }
                Work::advanced(&work);
                // Listed again under the lock: another sender may have taken some.
                if (!queue_files(r.dir, &files, &error)) {
                    out.problem = "the queue cannot be read: " + error;
                    return finish();
                }
            }
            for (const std::string& path : files) {
                RunRecord run;
                std::string why;
                if (queue_read(path, &run, &why)) {
                    // The run just made goes first.
                    const bool first = run.run_id == r.first;
                    runs.insert(first ? runs.begin() : runs.end(), std::move(run));
                    paths.insert(first ? paths.begin() : paths.end(), path);
                } else if (queue_set_aside(path, &error)) {
                    ++out.damaged;
                    out.problem = path + " is not a run (" + why + ") and was set aside as " + path + ".damaged";
                }
            }
            out.queued = out.left = static_cast<int>(runs.size());
            out.first_sent = !r.first.empty() && (runs.empty() || runs.front().run_id != r.first);
            publish();
            if (runs.empty() && !r.audit)
                return finish();

            OdbcRecord db;
            db.set_progress(&Work::advanced, &work);
            db.set_keep_going(&still_wanted, &work);
            if (!db.connect(connection, secrets, r.config.timeout, &error)) {
                out.problem = "cannot connect to the shared record: " + error;
                return finish();
            }
            if (db.unencrypted() == 1)
                out.warnings.push_back(UNENCRYPTED);
            if (!runs.empty()) {
                bool made = false;
                if (!db.ensure_tables(&error, &made)) {
                    out.problem = "the shared record cannot be used: " + error;
                    return finish();
                }
                if (made)
                    out.warnings.push_back(MADE_TABLES);
            }
            if (r.audit && db.may_rewrite() == 1)
                out.warnings.push_back(MAY_REWRITE);
            publish();
            // One transaction: true when committed (or every run refused was set aside).
            std::function<bool(const std::vector<size_t>&)> send;
            send = [&](const std::vector<size_t>& items) {
                std::vector<const RunRecord*> batch;
                bool has_first = false;
                for (size_t i : items) {
                    batch.push_back(&runs[i]);
                    has_first = has_first || runs[i].run_id == r.first;
                }
                {
                    std::lock_guard<std::mutex> hold(progress->lock);
                    progress->sending = items.size();
                    progress->sending_first = has_first;
                }
                int stored = 0;
                std::string state;
                bool ok = db.send(batch, &stored, &state, &error);
                auto class_of = [&] { return state.substr(0, 2); };
                // The same runs from another PC at the same moment: once more.
                if (!ok && !work.abandoned && (class_of() == "23" || class_of() == "40"))
                    ok = db.send(batch, &stored, &state, &error);
                {
                    std::lock_guard<std::mutex> hold(progress->lock);
                    progress->sending = 0;
                    progress->sending_first = false;
                }
                // A value the database refuses (22), or a rule of its own that
                // a run breaks (23): find the run, keep it aside, send the rest.
                if (!ok && !work.abandoned && (class_of() == "22" || class_of() == "23")) {
                    if (items.size() > 1) {
                        for (size_t i : items)
                            if (!send({i}))
                                return false;
                        return true;
                    }
                    std::string why;
                    const std::string& path = paths[items[0]];
                    if (queue_system::rename_file(path, path + ".refused", &why)) {
                        ++out.damaged;
                        --out.left;
                        out.problem = "the shared record refused the run " + runs[items[0]].run_id + " (" + error +
                                      "); it was set aside as " + path + ".refused";
                        publish();
                        return true;
                    }
                }
                if (!ok) {
                    out.problem = "the shared record refused the runs: " + error;
                    return false;
                }
                // Committed: only now do the runs leave the queue.
                for (size_t i : items) {
                    std::string why;
                    queue_remove(paths[i], &why);
                    if (runs[i].run_id == r.first)
                        out.first_sent = true;
                }
                out.sent += stored;
                out.already += static_cast<int>(items.size()) - stored;
                out.left -= static_cast<int>(items.size());
                publish();
                return true;
            };
            // The run just made goes alone first: committed at once, whatever
            // the backlog behind it. Then batches sized to what is left of the
            // budget, by the time each run has taken so far.
            const bool first_alone = !runs.empty() && runs.front().run_id == r.first;
            double per_run = 0;  // seconds, measured; 0 not yet
            for (size_t at = 0; at < runs.size();) {
                if (work.stop || work.abandoned)
                    break;
                size_t size = SYNC_BATCH;
                if (at == 0 && first_alone) {
                    size = 1;
                } else if (r.budget > 0) {
                    const double left = r.budget - (steady_now() - start);
                    if (left <= 0)
                        break;
                    size = per_run > 0 ? static_cast<size_t>(left * 0.7 / per_run) : 10;
                    size = std::clamp<size_t>(size, 1, SYNC_BATCH);
                }
                const size_t end = std::min(runs.size(), at + size);
                std::vector<size_t> items;
                for (size_t i = at; i < end; ++i)
                    items.push_back(i);
                const double began = steady_now();
                if (!send(items))
                    break;
                per_run = (steady_now() - began) / static_cast<double>(items.size());
                at = end;
            }
            if (out.left > 0 && out.problem.empty())
                out.problem = "the time for sending ran out";
            finish();
        },
        r.budget, stall, r.waiting);
    std::lock_guard<std::mutex> hold(progress->lock);
    SyncReport report = progress->report;
    if (finished)
        return report;
    // Given up on: what the worker had committed stands; the rest waits.
    std::vector<std::string> files;
    std::string error;
    if (queue_files(r.dir, &files, &error) && report.queued == 0)
        report.queued = report.left = static_cast<int>(files.size());
    report.problem = "the shared record did not answer within " + std::to_string(r.config.timeout) + " seconds";
    if (progress->sending > 0) {
        report.in_doubt = static_cast<int>(progress->sending);
        report.problem += "; whether the last " + std::to_string(progress->sending) +
                          " run(s) were stored is not known yet (they stay queued and are stored once)";
    }
    return report;
}

bool find_shared(const SharedConfig& config, const RecordQuery& query, std::vector<RunRecord>* runs,
                 std::string* error)
{
    struct Found {
        std::vector<RunRecord> runs;
        std::string error;
        bool ok = false;
    };
    auto found = std::make_shared<Found>();
    const bool finished = run_bounded(
        [found, config, query](Work& work) {
            std::string connection;
            std::vector<std::string> secrets;
            if (!shared_connection_string(config, &connection, &secrets, &found->error))
                return;
            OdbcRecord db;
            db.set_progress(&Work::advanced, &work);
            if (!db.connect(connection, secrets, config.timeout, &found->error)) {
                found->error = "cannot connect to the shared record: " + found->error;
                return;
            }
            found->ok = db.find(query, &found->runs, &found->error);
        },
        0, config.timeout + 1.0, {});
    if (!finished) {
        *error = "the shared record did not answer within " + std::to_string(config.timeout) + " seconds";
        return false;
    }
    *runs = std::move(found->runs);
    *error = found->error;
    return found->ok;
}

}  // namespace record
