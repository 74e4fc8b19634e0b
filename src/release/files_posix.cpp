// Reading and writing the files of a release on Linux. Only regular files
// are read, opened without blocking so that a FIFO or a device named like a
// release file is refused at once instead of holding the check; writes go
// to a temporary file of a new, unique name, never through a link.
#include "release/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/write_all.h"

namespace release {

namespace fs = std::filesystem;

namespace {

std::string system_reason()
{
    return std::strerror(errno);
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
    bool ok = fstat(fd, &st) == 0;
    if (!ok)
        *error = system_reason();
    else if (S_ISDIR(st.st_mode))
        *error = "is a folder";
    else if (!S_ISREG(st.st_mode))
        *error = "is not a regular file";
    else if (static_cast<uint64_t>(st.st_size) > max)
        *error = "longer than " + std::to_string(max) + " bytes";
    ok = ok && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max;
    char block[65536];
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
