// The queue's files on Linux: whole writes by rename after fsync, and the
// senders' lock by flock on a file in the queue's directory.
#include "record/queue.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/write_all.h"

namespace record {

namespace {

// The reason comes from errno, so this must run before another call can change it; write_whole
// restores errno first for that purpose.
std::string system_error(const std::string& path)
{
    return path + ": " + std::strerror(errno);
}
}  // namespace

namespace queue_system {

std::string join(const std::string& dir, const std::string& name)
{
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Makes each missing parent in turn with access for the owner only: "/a/b" gives "/a", then
// "/a/b". An empty dir makes nothing and succeeds.
bool make_dir(const std::string& dir, std::string* error)
{
    // Starting at 1 keeps a leading slash from yielding an empty name; going up to dir.size()
    // takes in the last component, which has no slash after it.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/')
            continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = system_error(part);
            return false;
        }
    }
    return true;
}

// Readers see either the old file or the complete new one, because the bytes go to a temporary
// beside the target and the rename swaps it in. On failure the temporary is removed and the old
// file stays.
bool write_whole(const std::string& path, const std::string& bytes, std::string* error)
{
    const size_t slash = path.rfind('/');
    // The directory is needed for the last fsync: "q/a" gives "q", "/a" gives "/", and a bare "a"
    // gives ".".
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    // The same directory keeps the rename within one file system, and the pid keeps two processes
    // from sharing a temporary.
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = system_error(temporary);
        return false;
    }
    // The data has to be on disk before the rename, or a crash could leave the new name on an
    // empty or partial file.
    const bool written = base::write_all(fd, bytes) && fsync(fd) == 0;
    // close may overwrite errno, so the write's own reason is kept for the message.
    const int write_errno = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        errno = written ? errno : write_errno;
        *error = system_error(temporary);
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        *error = system_error(path);
        unlink(temporary.c_str());
        return false;
    }
    // The new name itself reaches the disk with the directory.
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By now the file is in place, so a directory that cannot be opened or synced does not turn
    // the result into a failure.
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    return true;
}

// Reads until the end or until at least max bytes are held. max is checked after a whole block, so
// the result can be longer: with max 4096, a regular file of 10000 bytes usually gives 8192. The
// error text has no path, unlike the other functions here.
bool read_file(const std::string& path, size_t max, std::string* bytes, std::string* error)
{
    bytes->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    char block[8192];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes->append(block, static_cast<size_t>(n));
        if (bytes->size() >= max)
            break;
    }
    close(fd);
    return true;
}

// Gives bare names, in the order the directory yields them. A missing directory counts as an empty
// queue, not an error. Names that start with a dot, such as the lock file, or that consist of the
// suffix alone are passed over.
bool list(const std::string& dir, const std::string& suffix, std::vector<std::string>* names,
          std::string* error)
{
    names->clear();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        if (errno == ENOENT)
            return true;
        *error = system_error(dir);
        return false;
    }
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.size() > suffix.size() && name[0] != '.' &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names->push_back(name);
    }
    closedir(d);
    return true;
}

// A file that is already gone counts as removed, so two processes may remove the same one.
bool remove_file(const std::string& path, std::string* error)
{
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    *error = system_error(path);
    return false;
}

// lstat does not follow links, so a symbolic link whose target is missing still exists here.
bool exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Moves a file only if the new name is free. False with error left unset means that the source is
// gone or the name is taken, the ordinary result of losing a race; other failures set error.
bool rename_new(const std::string& from, const std::string& to, std::string* error)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a new link fails the same way on an existing name.
        if (link(from.c_str(), to.c_str()) == 0) {
            unlink(from.c_str());
            return true;
        }
    }
    // errno is from link if the fallback ran, otherwise from renameat2.
    if (errno != ENOENT && errno != EEXIST)
        *error = system_error(from);
    return false;
}

// Field 22 of /proc/PID/stat (the start time in clock ticks since boot) and
// the boot's id: a pid used again, or after a restart, is another process.
std::string process_start(int64_t pid)
{
    std::string stat, boot, error;
    if (!read_file("/proc/" + std::to_string(pid) + "/stat", 4096, &stat, &error) ||
        !read_file("/proc/sys/kernel/random/boot_id", 128, &boot, &error))
        return {};
    // The name (field 2) is in parentheses and may hold spaces: count from its end.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    // at begins on the space before field 3; 19 steps bring it to the space before field 22.
    size_t at = close + 1;
    for (int field = 3; field < 22 && at != std::string::npos; ++field)
        at = stat.find(' ', at + 1);
    if (at == std::string::npos)
        return {};
    const size_t end = stat.find(' ', at + 1);
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' '))
        boot.pop_back();
    return stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1) + "@" + boot;
}

QueueWriter this_writer()
{
    QueueWriter writer;
    writer.pid = getpid();
    writer.start = process_start(writer.pid);
    return writer;
}

// With a recorded start, the pid must still have that same start. A process that has ended has no
// stat file, so process_start gives "" and the comparison fails.
bool writer_alive(const QueueWriter& writer)
{
    if (writer.start.empty())  // written where /proc could not be read: the pid alone
        return kill(static_cast<pid_t>(writer.pid), 0) == 0 || errno == EPERM;
    return process_start(writer.pid) == writer.start;
}

bool rename_file(const std::string& from, const std::string& to, std::string* error)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    *error = system_error(from);
    return false;
}

}  // namespace queue_system

QueueLock::~QueueLock()
{
    if (handle_ >= 0)
        close(static_cast<int>(handle_));  // releases the flock
}

// Tries at least once, even with zero seconds, then every 20 ms until the time is up. The
// descriptor stays open in handle_ while the lock is held; the kernel drops the lock when the
// process ends, so the file left behind blocks nobody.
bool QueueLock::take(const std::string& dir, double seconds, std::string* error)
{
    if (!queue_system::make_dir(dir, error))
        return false;
    const std::string path = queue_system::join(dir, ".send.lock");
    // O_CLOEXEC matters for the lock too: a program started from here would otherwise inherit the
    // descriptor and could keep the lock held.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = system_error(path);
        return false;
    }
    // The steady clock keeps the wait right when the system time is changed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *error = system_error(path);
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            *error = "another program is sending the queue";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fd);
    return false;
}

}  // namespace record
