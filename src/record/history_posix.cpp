// Where the history lives on Linux and how a line is appended to it: one
// write() to a file opened O_APPEND.
#include "record/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace record {

namespace {

bool make_dirs(const std::string& dir)
{
    // Starts at 1 so that a leading slash is not taken as an empty part: "/home/u" makes "/home",
    // then "/home/u". Directories already there keep their mode, and on failure errno is left for
    // the caller's message.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/')
            continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

}  // namespace

std::string history_path()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is passed over in favour of HOME, as the history would otherwise
    // depend on the current directory.
    if (state && state[0] == '/')
        return std::string(state) + "/tervak/history.jsonl";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.local/state/tervak/history.jsonl";
    return {};
}

bool history_append_line(const std::string& path, const std::string& line, std::string* error)
{
    if (path.empty()) {
        *error = "no place for the history: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    const size_t slash = path.rfind('/');
    // A bare file name or one directly under "/" has no directory to make.
    if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash))) {
        *error = path.substr(0, slash) + ": " + std::strerror(errno);
        return false;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // The whole line in one write: appends of other runs cannot come between its parts.
    const std::string whole = line + "\n";
    ssize_t n;
    do
        n = write(fd, whole.data(), whole.size());
    while (n < 0 && errno == EINTR);
    // Saved because close() may overwrite it.
    const int write_errno = errno;
    const bool closed = close(fd) == 0;
    if (n < 0) {
        *error = path + ": " + std::strerror(write_errno);
        return false;
    }
    // A short write is reported and not continued, since the rest would need a second write and
    // another run's line could come between.
    if (static_cast<size_t>(n) != whole.size()) {
        *error = path + ": only " + std::to_string(n) + " of " + std::to_string(whole.size()) +
                 " bytes written";
        return false;
    }
    // Some file systems report a failed write only on close.
    if (!closed) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace record
