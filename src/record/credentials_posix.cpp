// The credentials file on Linux: a regular file of the user running Tervak,
// with no permission for its group or others (chmod 600), named itself (no
// symbolic link), checked on the descriptor that is read.
#include "record/shared_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace record {

namespace {

std::string problem_of(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link: name the file itself";
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_uid != geteuid())
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("others can read it (mode ") + mode + "): make it readable by its owner only, chmod 600";
    }
    return {};
}

}  // namespace

std::string credentials_file_problem(const std::string& path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    return problem_of(st);
}

bool credentials_file_read(const std::string& path, size_t max, std::string* text, std::string* error)
{
    text->clear();
    // The file checked is the file read: no link followed, no FIFO waited on,
    // and its owner and mode taken from the open file itself.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *error = errno == ELOOP ? "it is a symbolic link: name the file itself" : std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !(*error = problem_of(st)).empty()) {
        if (error->empty())
            *error = std::strerror(errno);
        close(fd);
        return false;
    }
    char block[4096];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                *error = std::strerror(errno);
            close(fd);
            return n == 0;
        }
        text->append(block, static_cast<size_t>(n));
        if (text->size() >= max) {
            close(fd);
            return true;
        }
    }
}

}  // namespace record
