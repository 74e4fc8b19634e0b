// Reading and writing the files of a release on Linux. Only regular files
// are read, opened without blocking so that a FIFO or a device named like a
// release file is refused at once instead of holding the check; writes go
// to a temporary file of a new, unique name, never through a link. The
// site's key folders are checked the way sshd checks a user's files: what a
// station user could have written or swapped (not root's, writable by group
// or others, a link) does not count.
#include "release/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/site_root.h"
#include "base/write_all.h"

namespace release {

namespace fs = std::filesystem;

namespace {

std::string system_reason()
{
    return std::strerror(errno);
}

// The rest of `fd`, already found to be a regular file of at most `max`
// bytes; closes it.
bool read_rest(int fd, uint64_t max, Bytes* bytes, std::string* error)
{
    char block[65536];
    bool ok = true;
    while (ok) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = "cannot be read: " + system_reason();
            ok = false;
        } else if (n == 0) {
            break;
        } else if (bytes->size() + static_cast<uint64_t>(n) > max) {
            // The file grew while it was read.
            *error = "longer than " + std::to_string(max) + " bytes";
            ok = false;
        } else {
            bytes->insert(bytes->end(), block, block + n);
        }
    }
    close(fd);
    if (!ok)
        bytes->clear();
    return ok;
}

// "" when `fd` is a regular file of at most `max` bytes, else why not.
std::string kind_problem(const struct stat& st, uint64_t max)
{
    if (S_ISDIR(st.st_mode))
        return "is a folder";
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    if (static_cast<uint64_t>(st.st_size) > max)
        return "longer than " + std::to_string(max) + " bytes";
    return "";
}

// "" when `st` is root's and writable by root alone, else why not.
std::string ownership_problem(const struct stat& st)
{
    if (st.st_uid != 0)
        return "is owned by user " + std::to_string(st.st_uid) + ", not by root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("may be written by ") + ((st.st_mode & S_IWOTH) ? "anyone" : "its group") +
               " (mode " + mode + ")";
    }
    return "";
}

// Every folder above `folder`, up to / or, in the test build, up to the
// test's site root (whose own parents, such as /tmp, are the test's).
std::string parents_problem(const fs::path& folder)
{
    const char* root = Site_testroot();
    const fs::path top = root != nullptr ? fs::path(root).lexically_normal() : fs::path("/");
    fs::path dir = folder.lexically_normal().parent_path();
    while (!dir.empty()) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0)
            return dir.string() + ": " + system_reason();
        const std::string problem = ownership_problem(st);
        if (!problem.empty())
            return "the folder above it, " + dir.string() + ", " + problem;
        if (dir == top || dir == dir.parent_path() || dir.string().size() <= top.string().size())
            break;
        dir = dir.parent_path();
    }
    return "";
}

}  // namespace

bool read_bounded(const fs::path& file, uint64_t max, Bytes* bytes, std::string* error)
{
    bytes->clear();
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = system_reason();
        return false;
    }
    struct stat st {};
    *error = fstat(fd, &st) == 0 ? kind_problem(st, max) : system_reason();
    if (!error->empty()) {
        close(fd);
        return false;
    }
    return read_rest(fd, max, bytes, error);
}

SiteFolder check_site_folder(const fs::path& folder, std::string* why)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return SiteFolder::Missing;
        *why = errno == ELOOP || errno == ENOTDIR ? "is a link or a file, not a folder; key folders are not followed"
                                                  : system_reason();
        return SiteFolder::Bad;
    }
    struct stat st {};
    *why = fstat(fd, &st) == 0 ? ownership_problem(st) : system_reason();
    close(fd);
    if (why->empty())
        *why = parents_problem(folder);
    return why->empty() ? SiteFolder::Good : SiteFolder::Bad;
}

bool read_site_file(const fs::path& file, uint64_t max, Bytes* bytes, std::string* error)
{
    bytes->clear();
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ELOOP ? "is a symbolic link, which a key folder does not follow" : system_reason();
        return false;
    }
    struct stat st {};
    *error = fstat(fd, &st) == 0 ? kind_problem(st, max) : system_reason();
    if (error->empty())
        *error = ownership_problem(st);
    if (!error->empty()) {
        close(fd);
        return false;
    }
    return read_rest(fd, max, bytes, error);
}

bool write_whole(const fs::path& file, const std::string& text, std::string* error)
{
    // mkstemp creates with O_EXCL: a link or a file planted at any name fails
    // it, and the name is new each time.
    std::string temporary = file.string() + ".new-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *error = "cannot be written: " + system_reason();
        return false;
    }
    // mkstemp's 0600 would keep the manifest from the other users; give it
    // the mode an ordinary new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0 && base::write_all(fd, text) && fsync(fd) == 0;
    if (!ok)
        *error = "cannot be written: " + system_reason();
    if (close(fd) != 0 && ok) {
        *error = "cannot be written: " + system_reason();
        ok = false;
    }
    // rename replaces a link at the final name itself, never what it points to.
    if (ok && rename(temporary.c_str(), file.c_str()) != 0) {
        *error = "cannot be written: " + system_reason();
        ok = false;
    }
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

}  // namespace release
