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

// Puts `run` (which has its run id) into the queue in `dir`, made when missing.
bool queue_put(const std::string& dir, const RunRecord& run, std::string* error);

// The queued files of `dir` (full paths), in name order; a missing
// directory is an empty queue.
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
}  // namespace queue_system

}  // namespace record
