#include "cli/feed_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace cli {

namespace {

int pipe_fd = -1;

}  // namespace

bool Feedpipe_open(long number)
{
    const int fd = static_cast<int>(number);
    if (fd < 0 || fcntl(fd, F_GETFD) < 0)
        return false;
    signal(SIGPIPE, SIG_IGN);  // a command gone shows as a failed write
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    pipe_fd = fd;
    return true;
}

bool Feedpipe_write(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(pipe_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void Feedpipe_close()
{
    if (pipe_fd >= 0)
        close(pipe_fd);
    pipe_fd = -1;
}

}  // namespace cli
