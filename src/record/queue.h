// The runs waiting for the shared record. Each run is one file,
// "<run id>.json", in the directory "record-queue" beside the history file.
// A run goes into the queue whole before anything is sent (written to a
// temporary file, flushed to the disk, then renamed to its name, so a crash
// leaves the whole record or none), and leaves it only after the database
// has committed it. A crash between the commit and the removal leaves the
// file behind: the next send finds the run id in the database and stores
// nothing twice. Writers need no lock; senders take the queue's lock so that
// two of them do not send the same files at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/history.h"

namespace record {

// The largest queue file read; a run's record is a few kilobytes.
constexpr size_t QUEUE_FILE_MAX = 1 << 20;

// record-queue beside the history file; "" when the history has no place.
std::string queue_dir();

// Puts the finished `run` (which has its run id) into the queue in `dir`,
// made when missing: "<run id>.json", written whole; its file of the run
// under way ("<run id>.run") goes. A run the reader would refuse, or whose
// texts do not fit the shared record's columns, is refused here with the
// field named: what is queued can be read and stored.
bool queue_put(const std::string& dir, const RunRecord& run, std::string* error);

// The run under way, from before its first frame: "<run id>.run" with this
// process as its writer, written whole again at each change. No sender
// takes it while its writer lives; once the writer is gone (killed, a
// crash, a power cut) it is the run's record as far as it got.
bool queue_put_running(const std::string& dir, const RunRecord& run, std::string* error);

// Why `run` cannot go into the queue, "" when it can: the reader's limits
// and the widths of the shared record's columns, the field named.
std::string queue_refusal(const RunRecord& run);

// The files of runs whose writer is gone become queued runs, and each gets
// its history line then (beside the queue, once: the rename that queues it
// happens once). Files of live runs are left. queue_files does this first.
// Returns how many were queued.
int queue_recover(const std::string& dir);

// What became of the file of the run `run_id` in `dir`.
enum class QueueFile { Waiting, Running, Refused, Damaged, Gone };
QueueFile queue_state(const std::string& dir, const std::string& run_id, std::string* path);

// The files set aside in `dir` (NAME.refused, NAME.damaged), full paths.
bool queue_set_aside_files(const std::string& dir, std::vector<std::string>* files, std::string* error);

// The process that writes a run's file: its id and what tells a reused id
// apart (its start time, and on Linux the boot).
struct QueueWriter {
    int64_t pid = 0;
    std::string start;
};

// The queued files of `dir` (full paths), in name order, after the runs
// whose writer is gone were queued (queue_recover); a missing directory is
// an empty queue. Runs under way are not listed.
bool queue_files(const std::string& dir, std::vector<std::string>* files, std::string* error);

// The queue file's reader: one run, as queue_put wrote it, from the file's
// bytes. False with `why` for anything else.
bool queue_parse(const std::string& bytes, RunRecord* run, std::string* why);
// The same from the file at `path`; `why` says what is wrong with it.
bool queue_read(const std::string& path, RunRecord* run, std::string* why);

// Takes a sent run out of the queue; a file already gone (another sender
// took it) is no error.
bool queue_remove(const std::string& path, std::string* error);
// A file that is no run is moved aside to NAME.damaged: never sent, never
// removed without a person seeing it.
bool queue_set_aside(const std::string& path, std::string* error);

// The sender's hold on the queue in `dir`, taken within `seconds` (0: try
// once); released when the object goes.
class QueueLock {
public:
    QueueLock() = default;
    ~QueueLock();
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
    bool take(const std::string& dir, double seconds, std::string* error);

private:
    intptr_t handle_ = -1;
};

// The system's part (queue_posix.cpp, queue_win32.cpp).
namespace queue_system {
bool make_dir(const std::string& dir, std::string* error);
// Writes `bytes` to `path` as a whole: a temporary file beside it, flushed
// to the disk, renamed over `path`.
bool write_whole(const std::string& path, const std::string& bytes, std::string* error);
bool read_file(const std::string& path, size_t max, std::string* bytes, std::string* error);
// The names (not paths) of the entries of `dir` that end with `suffix`.
bool list(const std::string& dir, const std::string& suffix, std::vector<std::string>* names,
          std::string* error);
bool remove_file(const std::string& path, std::string* error);  // gone already: true
bool rename_file(const std::string& from, const std::string& to, std::string* error);
std::string join(const std::string& dir, const std::string& name);
bool exists(const std::string& path);
// Renames `from` to `to` only when `to` does not exist; false (no error)
// when `from` is gone or `to` exists.
bool rename_new(const std::string& from, const std::string& to, std::string* error);
// This process as a writer; whether `writer` still runs.
QueueWriter this_writer();
bool writer_alive(const QueueWriter& writer);
}  // namespace queue_system

}  // namespace record
