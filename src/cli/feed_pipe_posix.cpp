/*
 * Keeps the one descriptor that the worker's lines go to: opening checks and adopts it, writing
 * hands the whole text to base::write_all, closing gives it up.
 */
#include "cli/feed_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/write_all.h"

namespace cli {

namespace {

int pipe_fd = -1;

}  // namespace

bool Feedpipe_open(long number)
{
    const int fd = static_cast<int>(number);
    // F_GETFD fails for a number that is no open descriptor.
    if (fd < 0 || fcntl(fd, F_GETFD) < 0)
        return false;
    signal(SIGPIPE, SIG_IGN);  // a command gone shows as a failed write
    // Programs started from here must not hold the pipe open.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    pipe_fd = fd;
    return true;
}

bool Feedpipe_write(const std::string& text)
{
    return base::write_all(pipe_fd, text);
}

void Feedpipe_close()
{
    if (pipe_fd >= 0)
        close(pipe_fd);
    pipe_fd = -1;
}

}  // namespace cli
