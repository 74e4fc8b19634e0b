// Reasons for a failed port open, in words for the operator. For a port in
// use, the holding program is looked up in /proc: first the owner of the
// flock() lock, then any other process with the device open. For a port
// not permitted, the device's owner, group and mode are read from it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "serial/port_holder.h"
#include "serial/port_state.h"

namespace {

bool program_name(long pid, char* name, int namelen)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    const bool ok = std::fgets(name, namelen, f) != nullptr;
    std::fclose(f);
    if (!ok)
        return false;
    name[std::strcspn(name, "\n")] = '\0';
    return name[0] != '\0';
}

// The process that holds a flock() lock on the inode of `path`.
long lock_holder(const char* path)
{
    struct stat node;
    if (stat(path, &node) != 0)
        return 0;
    FILE* f = std::fopen("/proc/locks", "r");
    if (!f)
        return 0;
    long holder = 0;
    char line[256];
    while (!holder && std::fgets(line, sizeof line, f)) {
        char kind[16];
        long pid;
        unsigned maj, min;
        unsigned long ino;
        // "1: FLOCK  ADVISORY  WRITE 1234 00:19:3 0 EOF"
        if (std::sscanf(line, "%*s %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &maj, &min, &ino) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && maj == major(node.st_dev) &&
            min == minor(node.st_dev) && ino == node.st_ino)
            holder = pid;
    }
    std::fclose(f);
    return holder;
}

// Another process with the character device `rdev` open.
long open_holder(dev_t rdev)
{
    DIR* procs = opendir("/proc");
    if (!procs)
        return 0;
    const long self = static_cast<long>(getpid());
    long holder = 0;
    while (!holder) {
        const dirent* proc = readdir(procs);
        if (!proc)
            break;
        char* end;
        const long pid = std::strtol(proc->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        char fddir[64];
        std::snprintf(fddir, sizeof fddir, "/proc/%ld/fd", pid);
        DIR* fds = opendir(fddir);
        if (!fds)
            continue;
        while (const dirent* fd = readdir(fds)) {
            char link[400];
            std::snprintf(link, sizeof link, "%s/%s", fddir, fd->d_name);
            struct stat target;
            if (fd->d_name[0] != '.' && stat(link, &target) == 0 && S_ISCHR(target.st_mode) &&
                target.st_rdev == rdev) {
                holder = pid;
                break;
            }
        }
        closedir(fds);
    }
    closedir(procs);
    return holder;
}

void describe_in_use(const char* path, dev_t rdev, char* why, int whylen)
{
    long holder = lock_holder(path);
    if (!holder && rdev != 0)
        holder = open_holder(rdev);
    char name[64];
    if (holder && program_name(holder, name, sizeof name))
        std::snprintf(why, whylen, "in use by another program (%s, process %ld)", name, holder);
    else
        std::snprintf(why, whylen, "in use by another program");
}

// "crw-rw----", as ls shows it.
void mode_text(mode_t mode, char text[11])
{
    text[0] = S_ISCHR(mode) ? 'c' : S_ISBLK(mode) ? 'b' : S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : '-';
    const char* const letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        text[1 + i] = (mode & (0400 >> i)) ? letters[i] : '-';
    text[10] = '\0';
}

bool process_has_group(gid_t gid)
{
    if (getegid() == gid)
        return true;
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] == gid)
            return true;
    return false;
}

// The device's owner, group and mode; and, when membership of its group
// would open it (a real group other than root's, granting read and write,
// that this process lacks), the command that adds the user.
void describe_permission(const char* path, char* why, int whylen)
{
    struct stat node;
    if (stat(path, &node) != 0) {
        std::snprintf(why, whylen, "permission denied");
        return;
    }
    char mode[11];
    mode_text(node.st_mode, mode);
    const passwd* owner = getpwuid(node.st_uid);
    const std::string owner_name = owner ? owner->pw_name : std::to_string(node.st_uid);
    const group* grp = getgrgid(node.st_gid);
    const std::string group_name = grp ? grp->gr_name : std::to_string(node.st_gid);
    const int used = std::snprintf(why, whylen, "permission denied: the device is %s %s:%s", mode,
                                   owner_name.c_str(), group_name.c_str());
    const bool group_grants = (node.st_mode & S_IRGRP) && (node.st_mode & S_IWGRP);
    if (!grp || node.st_gid == 0 || !group_grants || process_has_group(node.st_gid) || used < 0 ||
        used >= whylen)
        return;
    const passwd* self = getpwuid(geteuid());
    std::snprintf(why + used, static_cast<size_t>(whylen - used),
                  "; add the user to that group (as root: usermod -aG %s %s) and log in again",
                  group_name.c_str(), self ? self->pw_name : "USER");
}

}  // namespace

void Plat_describeopenerror(const char* path, int error, dev_t rdev, char* why, int whylen)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        std::snprintf(why, whylen, "no such device");
        break;
    case EACCES:
    case EPERM:
        describe_permission(path, why, whylen);
        break;
    case EBUSY:
    case EWOULDBLOCK:
        if (rdev == 0) {
            struct stat node;
            if (stat(path, &node) == 0 && S_ISCHR(node.st_mode))
                rdev = node.st_rdev;
        }
        describe_in_use(path, rdev, why, whylen);
        break;
    case ENOTTY:
        std::snprintf(why, whylen, "not a terminal");
        break;
    default:
        std::snprintf(why, whylen, "%s", std::strerror(error));
        break;
    }
}

long Plat_portholder(const char* path, char* name, int namelen)
{
    if (name && namelen > 0)
        name[0] = '\0';
    struct stat node;
    const dev_t rdev = stat(path, &node) == 0 && S_ISCHR(node.st_mode) ? node.st_rdev : 0;
    long holder = lock_holder(path);
    if (!holder && rdev != 0)
        holder = open_holder(rdev);
    if (holder && name && namelen > 0 && !program_name(holder, name, namelen))
        name[0] = '\0';
    return holder;
}
