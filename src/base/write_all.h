// Writes a whole buffer to a POSIX file descriptor, going on after short
// writes and interrupted calls. Linux edition only.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>

namespace base {

// False with errno set when a write fails or writes nothing.
inline bool write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace base
